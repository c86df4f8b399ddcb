#include "shell/shell.hpp"

namespace zarvo::shell {

// The WebKitGTK application comes next; until then the twin cannot build a window and
// says so, which the window run shows as its "window failed" box.
std::expected<std::unique_ptr<App>, std::string> build_backend_app(AppParts, Context) {
    return std::unexpected(std::string("the twin's web view is not built yet"));
}

}  // namespace zarvo::shell
