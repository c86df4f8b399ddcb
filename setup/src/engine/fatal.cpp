#include "engine/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace zarvo {

void fatal(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    // _Exit: no static destructors or atexit handlers, which may run into the very state
    // that is broken, and no chance for another thread to go on using it.
    std::_Exit(kFatalExitCode);
}

}  // namespace zarvo
