// Test programs of a build whose window-shell backend is not there: the shell's core
// links, and building an application fails plainly.
#include "shell/shell.hpp"

namespace zarvo::shell {

std::expected<std::unique_ptr<App>, std::string> build_backend_app(AppParts, Context) {
    return std::unexpected(std::string("this build has no window-shell backend"));
}

}  // namespace zarvo::shell
