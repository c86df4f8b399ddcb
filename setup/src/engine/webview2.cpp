#include "engine/webview2.hpp"

#include <string>
#include <variant>

#include "os/registry.hpp"

namespace zarvo {
namespace {

// The runtime's client id in its updater.
constexpr std::string_view kClientId = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

struct ClientKey {
    os::RegistryRoot root;
    std::string_view prefix;
};

// In the order they are read. The keys are opened in the process's own view, so the
// first one names the 32-bit branch itself.
constexpr ClientKey kClientKeys[] = {
    {os::RegistryRoot::local_machine, "SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\"},
    {os::RegistryRoot::local_machine, "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\"},
    {os::RegistryRoot::current_user, "Software\\Microsoft\\EdgeUpdate\\Clients\\"},
};

// The "pv" text of one key; absent for a missing key or value, a value that is not a
// string, and any failure.
std::optional<std::string> runtime_version(const ClientKey& key) {
    const std::string path = std::string(key.prefix) + std::string(kClientId);
    auto value = os::read_root_value(key.root, path, "pv");
    if (!value || !*value) return std::nullopt;
    if (auto* text = std::get_if<RegValue::String>(&(*value)->v)) return std::move(text->text);
    return std::nullopt;
}

}  // namespace

bool is_usable_runtime_version(std::optional<std::string_view> version) {
    return version && !version->empty() && *version != "0.0.0.0";
}

bool webview2_runtime_present() {
    for (const ClientKey& key : kClientKeys) {
        if (is_usable_runtime_version(runtime_version(key))) return true;
    }
    return false;
}

}  // namespace zarvo
