#include "app/tasks.hpp"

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

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

}  // namespace

std::optional<std::string> initial_pick_folder(std::optional<std::string_view> current) {
    if (!current) return std::nullopt;
    for (std::optional<std::string> p = std::string(*current); p; p = os::parent(*p)) {
        if (os::is_dir(*p)) return p;
    }
    return std::nullopt;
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
