/*
 * Serves the page's calls. dispatch_command looks up the command name in a fixed table of thirteen
 * entries and runs the handler it finds; an unknown name returns false. Handlers read their
 * arguments from the call, reject with the argument's error text when one is missing or of the
 * wrong type, and otherwise resolve, mostly with the JSON text null. State lives in the app's
 * Shared object: start_install and start_uninstall share the busy flag, and cancel sets
 * cancel_requested, which start_install clears when it starts. The two jobs run on detached worker
 * threads, while pick_dir and close_zarvo run as app tasks.
 */
#include "app/commands.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "app/boot_reply.hpp"
#include "app/setup_context.hpp"
#include "app/shared.hpp"
#include "app/tasks.hpp"
#include "app/workers.hpp"
#include "engine/embedded_payload.hpp"
#include "engine/fatal.hpp"
#include "engine/i18n.hpp"
#include "engine/plan.hpp"
#include "engine/procs.hpp"
#include "os/fs.hpp"
#include "os/process.hpp"
#include "os/thread.hpp"

namespace zarvo {
namespace {

using shell::Invocation;

constexpr std::string_view kNull = "null";
// The type name used in the errors for args, as in "invalid length 2, expected struct InstallArgs
// with 3 elements".
constexpr std::string_view kInstallArgs = "struct InstallArgs";

// The web view's own settings must not reach the installed program.
constexpr std::array<std::string_view, 2> kWebViewVariables = {"WEBVIEW2_USER_DATA_FOLDER",
                                                                "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"};

// Gives texts such as "invalid type: <type>, expected a boolean", taking the type's name from
// shell::json_type_name.
std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
    return std::string("invalid type: ") + shell::json_type_name(v) + ", expected " + std::string(expected);
}

// All three types are checked before anything is assigned, so out stays untouched on error. The
// first wrong field, in the order dir, desktop, autostart, decides the text.
std::optional<std::string> read_fields(const nlohmann::json& dir, const nlohmann::json& desktop,
                                       const nlohmann::json& autostart, InstallArgs& out) {
    if (!dir.is_string()) return invalid_type(dir, "a string");
    if (!desktop.is_boolean()) return invalid_type(desktop, "a boolean");
    if (!autostart.is_boolean()) return invalid_type(autostart, "a boolean");
    out.dir = dir.get<std::string>();
    out.desktop = desktop.get<bool>();
    out.autostart = autostart.get<bool>();
    return std::nullopt;
}

std::string_view window_title_key(const Shared& shared) {
    // The key follows the mode, so changing the language keeps the uninstall title while in
    // uninstall mode.
    return shared.uninstall_mode ? "window.titleUninstall" : "window.title";
}

void start_worker(std::function<void()> body) {
    // A thread that cannot start ends the program, because the caller has already taken the busy
    // flag.
    if (!os::start_detached_thread(kWorkerStackBytes, std::move(body))) {
        fatal("unable to create a worker thread with a 2 MiB stack");
    }
}

// Looked up again on each call, from the path of the current executable.
InstallSource this_install_source() { return embedded_install_source(current_exe_or_default()); }

// ----- the commands, each answering its call -----

void boot(Invocation& call) {
    auto reply = boot_reply(call.app->state<Shared>());
    if (!reply) return call.responder.reject_text(reply.error());
    call.responder.resolve(std::move(*reply));
}

void ready(Invocation& call) {
    if (call.window) {
        // The results of show and focus are ignored. A call without a window still resolves.
        static_cast<void>(call.window->show());
        static_cast<void>(call.window->set_focus());
    }
    call.responder.resolve(std::string(kNull));
}

void cancel(Invocation& call) {
    // Only the store matters here; the previous value is not used.
    call.app->state<Shared>().cancel_requested.exchange(true);
    call.responder.resolve(std::string(kNull));
}

void check_dir_command(Invocation& call) {
    const Shared& shared = call.app->state<Shared>();
    auto dir = shell::string_arg(call, "dir");
    if (!dir) return call.responder.reject_text(dir.error());
    // The folder is checked exactly as the page sent it.
    const DirCheck check = check_dir(*shared.context, this_install_source(), *dir);
    call.responder.resolve(serialize_dir_check(check));
}

void open_zarvo(Invocation& call) {
    const std::optional<std::string> path = call.app->state<Shared>().launch_path.get();
    // Without a launch path there is no program to start, so the call is rejected.
    if (!path) return call.responder.reject_text("not installed");
    const std::optional<std::string> folder = os::parent(*path);
    // The program is started in the folder that holds it when the path has a parent; otherwise no
    // working folder is given.
    auto started = os::launch_program(*path, folder ? std::optional<std::string_view>(*folder) : std::nullopt,
                                      kWebViewVariables);
    if (!started) return call.responder.reject_text(started.error().text);
    call.responder.resolve(std::string(kNull));
}

void set_language(Invocation& call) {
    Shared& shared = call.app->state<Shared>();
    auto code = shell::string_arg(call, "code");
    if (!code) return call.responder.reject_text(code.error());
    // An unknown code is not an error: the call resolves with null and leaves the language and the
    // title as they were.
    if (const std::optional<std::string_view> known = find_language(*code)) {
        shared.language.set(std::string(*known));
        if (call.window) static_cast<void>(call.window->set_title(tr(*known, window_title_key(shared))));
    }
    call.responder.resolve(std::string(kNull));
}

void close_window(Invocation& call) {
    if (call.window) static_cast<void>(call.window->close());
    call.responder.resolve(std::string(kNull));
}

void minimize_window(Invocation& call) {
    if (call.window) static_cast<void>(call.window->minimize());
    call.responder.resolve(std::string(kNull));
}

void zarvo_running(Invocation& call) {
    const Shared& shared = call.app->state<Shared>();
    auto dir = shell::optional_string_arg(call, "dir");
    if (!dir) return call.responder.reject_text(dir.error());
    // An absent dir searches without a folder, and a present one narrows the search to it. Any
    // match answers true.
    const bool running =
        !find_running(*shared.context, *dir ? std::optional<std::string_view>(**dir) : std::nullopt).empty();
    call.responder.resolve(running ? "true" : "false");
}

void start_install(Invocation& call) {
    auto args = read_install_args(call);
    if (!args) return call.responder.reject_text(args.error());
    auto channel = shell::channel_arg(call, "channel");
    if (!channel) return call.responder.reject_text(channel.error());
    Shared& shared = call.app->state<Shared>();
    // Exactly one of any number of start calls wins; the others start nothing and their
    // channels never hear a word.
    if (shared.busy.exchange(true)) return call.responder.resolve(std::string(kNull));
    // The flag is cleared only after this call wins busy, so a cancel sent before this start
    // cannot stop the new install. A losing call leaves the flag alone.
    shared.cancel_requested.exchange(false);
    InstallJob job{
        .app = call.app,
        .channel = std::move(*channel),
        .dir = std::move(args->dir),
        .desktop = args->desktop,
        .autostart = args->autostart,
        .language = shared.language.get(),
    };
    // The job moves into the thread's closure, and the call is resolved at once without waiting
    // for the worker.
    start_worker([job = std::move(job)]() mutable { install_worker(std::move(job)); });
    call.responder.resolve(std::string(kNull));
}

void start_uninstall(Invocation& call) {
    auto delete_data = shell::bool_arg(call, "deleteData");
    if (!delete_data) return call.responder.reject_text(delete_data.error());
    auto channel = shell::channel_arg(call, "channel");
    if (!channel) return call.responder.reject_text(channel.error());
    Shared& shared = call.app->state<Shared>();
    // This is the same busy flag as start_install, so an install and an uninstall never run
    // together through these commands.
    if (shared.busy.exchange(true)) return call.responder.resolve(std::string(kNull));
    // The uninstall cannot be cancelled, so a pending cancel is left as it is.
    UninstallJob job{.app = call.app, .channel = std::move(*channel), .delete_data = *delete_data};
    start_worker([job = std::move(job)]() mutable { uninstall_worker(std::move(job)); });
    call.responder.resolve(std::string(kNull));
}

// The two long commands run as tasks named after them; the call, answer slot included,
// moves along. A task that throws has its call released on the way out (the parameter
// goes with the unwinding), so the page hears that it was dropped.
void spawn(Invocation& call, void (*task)(Invocation)) {
    // The app pointer and the command name are taken before the call is moved out, since both are
    // held in the call.
    shell::App* app = call.app;
    std::string name = call.command;
    // The shared_ptr makes the closure copyable whatever Invocation's copy rules are, as
    // std::function needs.
    app->spawn_task(std::move(name), [call = std::make_shared<Invocation>(std::move(call)), task]() mutable {
        task(std::move(*call));
    });
}

using Command = void (*)(Invocation&);

struct Entry {
    std::string_view name;
    Command run;
};

// Searched in order by exact name. A name listed twice would only ever reach its first entry.
const std::array<Entry, 13> kCommands = {{
    {"boot", boot},
    {"ready", ready},
    {"cancel", cancel},
    {"pick_dir", [](Invocation& call) { spawn(call, pick_dir_task); }},
    {"check_dir", check_dir_command},
    {"open_zarvo", open_zarvo},
    {"close_zarvo", [](Invocation& call) { spawn(call, close_zarvo_task); }},
    {"set_language", set_language},
    {"close_window", close_window},
    {"start_install", start_install},
    {"zarvo_running", zarvo_running},
    {"start_uninstall", start_uninstall},
    {"minimize_window", minimize_window},
}};

}  // namespace

// Accepts args as a three-element array [dir, desktop, autostart] or as an object with those
// fields; anything else is a type error. Every error is wrapped by shell::argument_error for the
// argument args.
std::expected<InstallArgs, std::string> read_install_args(const Invocation& call) {
    auto value = shell::json_arg(call, "args");
    if (!value) return std::unexpected(value.error());
    const nlohmann::json& args = **value;
    const auto fail = [&](const std::string& why) { return std::unexpected(shell::argument_error(call, "args", why)); };

    InstallArgs out;
    if (args.is_array()) {
        // For example ["C:\\X", true] gives "invalid length 2, expected struct InstallArgs with 3
        // elements".
        if (args.size() != 3) {
            return fail("invalid length " + std::to_string(args.size()) + ", expected " + std::string(kInstallArgs) +
                        " with 3 elements");
        }
        if (auto error = read_fields(args[0], args[1], args[2], out)) return fail(*error);
        return out;
    }
    if (!args.is_object()) return fail(invalid_type(args, kInstallArgs));
    // The parsed object keeps one value per key, so repeats come from call.repeated_keys. Only the
    // three fields of args count, and a repeated unknown key passes.
    for (const auto& [arg, key] : call.repeated_keys) {
        if (arg == "args" && (key == "dir" || key == "desktop" || key == "autostart")) {
            return fail("duplicate field `" + key + "`");
        }
    }
    // Extra fields are allowed. Missing fields are reported in the order dir, desktop, autostart.
    for (const char* name : {"dir", "desktop", "autostart"}) {
        if (!args.contains(name)) return fail(std::string("missing field `") + name + "`");
    }
    if (auto error = read_fields(args["dir"], args["desktop"], args["autostart"], out)) return fail(*error);
    return out;
}

bool dispatch_command(shell::Invocation&& call) {
    for (const Entry& entry : kCommands) {
        // The handler gets the call by reference and may move it out, as spawn does; either way it
        // counts as handled.
        if (entry.name == call.command) {
            entry.run(call);
            return true;
        }
    }
    // Released unanswered: the shell rejects the call as not found.
    return false;
}

}  // namespace zarvo
