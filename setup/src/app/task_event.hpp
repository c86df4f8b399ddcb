#pragma once
// The messages a worker sends on the page's channel: progress of an install, and one
// final "done" or "failed". Each is one compact JSON object whose first member is "kind".
#include <string>
#include <variant>
#include <vector>

#include "engine/context.hpp"
#include "engine/errors.hpp"
#include "shell/shell.hpp"

namespace zarvo {

struct TaskEvent {
    struct Progress {
        Stage stage;
        float overall;
    };
    // The install finished in this folder.
    struct Installed {
        std::string dir;
    };
    // The uninstall finished; `data_deleted` is the request's choice, not a report.
    struct Uninstalled {
        bool data_deleted;
        std::vector<std::string> data_errors;
    };
    struct Failed {
        SetupError error;
    };

    std::variant<Progress, Installed, Uninstalled, Failed> value;
};

// {"kind":"progress","stage":"extract","overall":0.5} and the like.
std::string task_event_json(const TaskEvent& event);

// A 32-bit fraction as the page receives it: the shortest decimal text that reads back
// as the same float, "0.0" and "1.0" for whole numbers, plain decimals for exponents
// from -6 to 12 and scientific notation outside ("1.5e-7"), null when not finite.
std::string float_json(float value);

// Writes the event and hands it to the channel; the channel's error is the answer.
shell::ShellResult send_task_event(shell::Channel& channel, const TaskEvent& event);

}  // namespace zarvo
