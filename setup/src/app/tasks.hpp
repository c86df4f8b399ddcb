#pragma once
// The two page commands that may take long and run as tasks off the main thread: the
// folder picker and the request to running copies of the application to quit.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/context.hpp"
#include "shell/shell.hpp"

namespace zarvo {

// The folder the picker opens at: `current` itself or its nearest ancestor that exists
// as a folder; none when there is no such folder, or when `current` is longer than the
// longest path Windows takes (32,767 UTF-16 units). The work is linear in the length of
// `current`: `is_dir` is asked about one text more than there are existing folders on
// the way down from its root.
std::optional<std::string> initial_pick_folder(std::optional<std::string_view> current);
std::optional<std::string> initial_pick_folder(std::optional<std::string_view> current,
                                               const std::function<bool(std::string_view)>& is_dir);

// The install folder for a folder the user picked: the folder itself when its last
// component is "zarvo" in any ASCII case, else the folder joined with "Zarvo" (also for
// a drive root); unpaired surrogates replaced.
std::string pick_dir_answer(std::string_view chosen);

// The body of `pick_dir`: answers the folder or null.
void pick_dir_task(shell::Invocation call);

// The quit event a running copy of the application owns.
std::string quit_event_name(std::uint32_t pid);

enum class QuitOutcome { closed, unsupported, still_running };
std::string_view quit_outcome_name(QuitOutcome outcome);

// How long the copies get to quit, counted on a monotonic clock from the signalling,
// and how often they are looked for meanwhile.
struct QuitWait {
    std::chrono::milliseconds limit{std::chrono::seconds(45)};
    std::chrono::milliseconds step{200};
};

// Signals the quit event of every running copy (of `dir`'s program, or anywhere) and
// waits until none runs, the wait's limit has passed or `cancel` is set.
QuitOutcome request_quit(const SetupContext& ctx, std::optional<std::string_view> dir, const CancelFlag& cancel,
                         const QuitWait& wait = {});

// The body of `close_zarvo`: answers "closed", "unsupported" or "stillRunning".
void close_zarvo_task(shell::Invocation call);

}  // namespace zarvo
