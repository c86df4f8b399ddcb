#include "app/commands.hpp"

#include "app/shared.hpp"

namespace zarvo {

// The window's own commands; the setup's work commands come with the command bridge.
bool dispatch_command(shell::Invocation&& call) {
    if (call.command == "ready") {
        if (call.window) {
            (void)call.window->show();
            (void)call.window->set_focus();
        }
        call.responder.resolve("null");
        return true;
    }
    if (call.command == "close_window") {
        if (call.window) (void)call.window->close();
        call.responder.resolve("null");
        return true;
    }
    if (call.command == "minimize_window") {
        if (call.window) (void)call.window->minimize();
        call.responder.resolve("null");
        return true;
    }
    if (call.command == "boot") {
        const Shared& shared = call.app->state<Shared>();
        call.responder.resolve(std::string("{\"mode\":\"") + (shared.uninstall_mode ? "uninstall" : "install") +
                               "\",\"version\":\"1.0.1\"}");
        return true;
    }
    return false;
}

}  // namespace zarvo
