// What both builds share of the environment service: the variables this process took
// out of its own environment, kept for the programs it starts for the user.
#include "os/env.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "os/text.hpp"

namespace zarvo::os {
namespace {

struct Kept {
    std::mutex mutex;
    std::vector<std::string> entries;  // "NAME=value", in the order taken out
};

Kept& kept() {
    static Kept instance;
    return instance;
}

std::string_view entry_name(std::string_view entry) {
    // The name of "=C:=C:\dir" is "=C:": the first "=" is part of it.
    return entry.substr(0, entry.find('=', 1));
}

template <class Names>
bool named_in(std::string_view entry, const Names& names) {
    const std::string_view name = entry_name(entry);
    return std::ranges::any_of(names, [&](std::string_view n) { return text::ascii_iequals(name, n); });
}

}  // namespace

void detail::keep_for_programs(std::string_view name) {
    std::optional<std::string> value = get_env(name);
    if (!value) return;
    std::lock_guard guard(kept().mutex);
    kept().entries.push_back(std::string(name) + "=" + *value);
}

std::vector<std::string> program_environment(std::vector<std::string> current,
                                             std::span<const std::string_view> removed) {
    std::vector<std::string> out;
    std::vector<std::string> names;
    auto add = [&](std::string entry) {
        names.emplace_back(entry_name(entry));
        out.push_back(std::move(entry));
    };
    for (std::string& entry : current) {
        if (!named_in(entry, removed)) add(std::move(entry));
    }
    // A variable taken out, set again and taken out again comes back with its first value.
    std::lock_guard guard(kept().mutex);
    for (const std::string& entry : kept().entries) {
        if (!named_in(entry, removed) && !named_in(entry, names)) add(entry);
    }
    return out;
}

}  // namespace zarvo::os
