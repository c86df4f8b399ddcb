#include "app/tasks.hpp"

#include <functional>
#include <thread>
#include <vector>

#include "app/shared.hpp"
#include "engine/i18n.hpp"
#include "engine/json_text.hpp"
#include "engine/procs.hpp"
#include "os/folder_dialog.hpp"
#include "os/fs.hpp"
#include "os/sync.hpp"
#include "os/text.hpp"

namespace zarvo {
namespace {

constexpr std::string_view kAppendedName = "Zarvo";
constexpr std::string_view kQuitEventPrefix = "Local\\ZarvoQuitRequest-";
// The longest path Windows takes, in UTF-16 units.
constexpr std::size_t kLongestPath = 32767;

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

// Whether a text is longer than the longest path Windows takes.
bool longer_than_any_path(std::string_view path) {
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < path.size() && units <= kLongestPath;)
        units += text::next_code_point(path, pos) > 0xFFFF ? 2 : 1;
    return units > kLongestPath;
}

}  // namespace

std::optional<std::string> initial_pick_folder(std::optional<std::string_view> current,
                                               const std::function<bool(std::string_view)>& is_dir) {
    if (!current || longer_than_any_path(*current)) return std::nullopt;
    const std::string_view path = *current;
    const auto is_sep = [](char c) { return c == '\\' || c == '/'; };

    // The texts to try are `path` and each ancestor that `os::parent` gives, innermost
    // first. Trying each in turn costs the path's length every time, which makes the walk
    // quadratic. Instead, note for each depth of folder that the texts name (with "." and
    // ".." resolved, as the system resolves them) the last text naming a folder of that
    // depth. A folder exists only when its parent does, so the first text that exists on
    // the way up names the deepest existing folder among those, which the walk down from
    // the root finds, trying one text more than there are existing folders.
    const std::size_t root = os::root_length(path);
    std::vector<std::size_t> ends;  // where each component of `path` ends
    // last_at[d]: the last text naming a folder of depth d, by its number for text_at.
    // A relative path names none of depth 0 until ".." leads back to where it starts.
    std::vector<std::optional<std::size_t>> last_at{root > 0 ? std::optional<std::size_t>(0) : std::nullopt};
    std::size_t floor = 0;  // the depth that ".." does not lead above
    for (std::size_t at = root;;) {
        while (at < path.size() && is_sep(path[at])) ++at;
        if (at == path.size()) break;
        const std::size_t start = at;
        while (at < path.size() && !is_sep(path[at])) ++at;
        ends.push_back(at);
        const std::string_view name = path.substr(start, at - start);
        std::size_t depth = last_at.size() - 1;
        if (name == "..") {
            // Never above the root. A relative path's ".." that leads above where it
            // starts names a folder of its own, one that no later ".." leads back from.
            if (depth > floor) {
                --depth;
            } else if (root == 0) {
                floor = ++depth;
            }
        } else if (name != ".") {
            ++depth;
        }
        last_at.resize(depth + 1);
        last_at[depth] = ends.size();
    }
    // A root alone, or nothing: there is no ancestor to try.
    if (ends.empty()) return is_dir(path) ? std::optional<std::string>(path) : std::nullopt;

    // Text 0 is the root; text k the path up to the end of its component k, and the last
    // one the whole path (with any separators at its end, as it is tried first).
    const auto text_at = [&](std::size_t k) -> std::string_view {
        if (k == 0) return path.substr(0, root);
        if (k == ends.size()) return path;
        return path.substr(0, ends[k - 1]);
    };
    std::optional<std::string_view> found;
    for (const auto& k : last_at) {
        if (!k) continue;
        const std::string_view candidate = text_at(*k);
        if (!is_dir(candidate)) break;
        found = candidate;
    }
    if (!found) return std::nullopt;
    return std::string(*found);
}

std::optional<std::string> initial_pick_folder(std::optional<std::string_view> current) {
    return initial_pick_folder(current, [](std::string_view p) { return os::is_dir(p); });
}

std::string pick_dir_answer(std::string_view chosen) {
    // A drive root has no last component: it always gets the folder name.
    if (os::parent(chosen)) {
        std::string_view trimmed = chosen;
        while (!trimmed.empty() && (trimmed.back() == '\\' || trimmed.back() == '/')) trimmed.remove_suffix(1);
        if (text::ascii_iequals(text::lossy(os::file_name(trimmed)), "zarvo")) return text::lossy(chosen);
    }
    return text::lossy(os::join(chosen, kAppendedName));
}

void pick_dir_task(shell::Invocation call) {
    auto current = shell::optional_string_arg(call, "current");
    if (!current) return call.responder.reject_text(current.error());
    // A text longer than any path names no folder: the dialog would only be asked to
    // start nowhere, after a walk over that whole text.
    if (*current && longer_than_any_path(**current)) return call.responder.resolve("null");
    const Shared& shared = call.app->state<Shared>();
    const std::string language = shared.language.get();

    const std::optional<std::string> initial = initial_pick_folder(*current);
    void* owner = call.window ? call.window->native_handle() : nullptr;
    const std::optional<std::string> chosen =
        os::pick_folder(owner, tr(language, "dir.pick"), initial ? std::optional<std::string_view>(*initial) : std::nullopt);
    call.responder.resolve(chosen ? json_string(pick_dir_answer(*chosen)) : "null");
}

std::string quit_event_name(std::uint32_t pid) { return std::string(kQuitEventPrefix) + std::to_string(pid); }

std::string_view quit_outcome_name(QuitOutcome outcome) {
    switch (outcome) {
        case QuitOutcome::closed: return "closed";
        case QuitOutcome::unsupported: return "unsupported";
        case QuitOutcome::still_running: return "stillRunning";
    }
    return "stillRunning";
}

QuitOutcome request_quit(const SetupContext& ctx, std::optional<std::string_view> dir, const CancelFlag& cancel,
                         const QuitWait& wait) {
    const std::vector<ProcessInfo> copies = find_running(ctx, dir);
    if (copies.empty()) return QuitOutcome::closed;
    bool signalled = false;
    for (const ProcessInfo& copy : copies) {
        // A copy without the event (or one that ended meanwhile) cannot be asked.
        if (os::signal_named_event(quit_event_name(copy.pid))) signalled = true;
    }
    if (!signalled) return QuitOutcome::unsupported;

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + wait.limit;
    for (;;) {
        if (find_running(ctx, dir).empty()) return QuitOutcome::closed;
        if (Clock::now() >= deadline || cancel.load()) return QuitOutcome::still_running;
        std::this_thread::sleep_for(wait.step);
    }
}

void close_zarvo_task(shell::Invocation call) {
    auto dir = shell::optional_string_arg(call, "dir");
    if (!dir) return call.responder.reject_text(dir.error());
    Shared& shared = call.app->state<Shared>();
    // A cancel left over from earlier work must not cut this wait short.
    shared.cancel_requested.exchange(false);
    const QuitOutcome outcome =
        request_quit(*shared.context, *dir ? std::optional<std::string_view>(**dir) : std::nullopt,
                     shared.cancel_requested);
    call.responder.resolve(json_string(quit_outcome_name(outcome)));
}

}  // namespace zarvo
