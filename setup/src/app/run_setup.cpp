#include "app/run_setup.hpp"

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/gui.hpp"
#include "app/message_box.hpp"
#include "app/setup_context.hpp"
#include "app/silent.hpp"
#include "app/verify_payload.hpp"
#include "app/webview2_bootstrap.hpp"
#include "cli.hpp"
#include "engine/cleanup.hpp"
#include "engine/i18n.hpp"
#include "os/console.hpp"
#include "os/env.hpp"

namespace zarvo {
namespace {

std::vector<std::string> arguments_after_program() {
    std::vector<std::string> args = os::command_line_args();
    if (!args.empty()) args.erase(args.begin());
    return args;
}

// A bad line is told in the Windows display language; the registry is not read for it,
// and no context exists yet. A caller that typed "/S" is at a console and sees the line
// there; anyone else gets a box.
int report_bad_command_line(std::string_view detail, bool to_console) {
    const std::string_view language = display_language();
    const std::string text = fill_detail_placeholder(tr(language, "native.badArgs"), detail);
    if (to_console) {
        os::attach_parent_console();
        os::write_line(os::StdStream::err, text);
    } else {
        message_box(tr(language, "native.title"), text, kBoxError);
    }
    return kExitBadCommandLine;
}

// The runs that print their result borrow the parent's console before anything of them
// can print; the cleanup run and the window never do.
bool prints_to_console(const Mode& mode) {
    if (const auto* install = std::get_if<cli::Install>(&mode)) return install->silent;
    if (const auto* uninstall = std::get_if<cli::Uninstall>(&mode)) return uninstall->silent;
    return std::holds_alternative<cli::VerifyPayload>(mode);
}

// Hands the run to its mode.
int hand_over(SetupContext ctx, const Mode& mode) {
    if (const auto* finish = std::get_if<cli::Finish>(&mode)) {
        return run_cleanup(ctx, finish->pid, finish->dir, finish->webview);
    }
    if (const auto* uninstall = std::get_if<cli::Uninstall>(&mode); uninstall && uninstall->silent) {
        return run_silent_uninstall(ctx, uninstall->delete_data);
    }
    if (const auto* install = std::get_if<cli::Install>(&mode); install && install->silent) {
        return run_silent_install(ctx, install->dir);
    }
    // The window is a web page: without the runtime that renders it there is no window.
    if (ensure_webview2(ctx)) return kExitWebView2Unavailable;
    return run_gui(std::move(ctx), std::holds_alternative<cli::Uninstall>(mode));
}

}  // namespace

int run_setup() {
    const std::vector<std::string> args = arguments_after_program();
    const auto mode = parse_command_line(args, current_exe_or_default());
    if (!mode) return report_bad_command_line(mode.error(), console_requested(args));

    if (prints_to_console(*mode)) os::attach_parent_console();
    // Verification needs no folders and no registry, so nothing of the machine can fail it.
    if (std::holds_alternative<cli::VerifyPayload>(*mode)) return run_verify_payload();

    auto ctx = build_setup_context();
    if (!ctx) {
        os::write_line(os::StdStream::err, ctx.error().text);
        return kExitFolderUnresolved;
    }
    return hand_over(std::move(*ctx), *mode);
}

}  // namespace zarvo
