#include "os/console.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "os/text.hpp"

namespace zarvo::os {
namespace {

// A write to a pipe whose reader has gone raises SIGPIPE here, where Windows only fails
// the write. The signal is held back for the write and a pending one is swallowed, so the
// twin, like the product, simply loses the line.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigpending(&m_pending);
        m_was_pending = sigismember(&m_pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
    }
    ~SigpipeBlock() {
        sigset_t now;
        sigpending(&now);
        if (!m_was_pending && sigismember(&now, SIGPIPE) == 1) {
            const timespec zero{0, 0};
            while (sigtimedwait(&m_pipe, nullptr, &zero) == -1 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t m_pipe{};
    sigset_t m_pending{};
    sigset_t m_old{};
    bool m_was_pending = false;
};

}  // namespace

void attach_parent_console() {}

void write_line(StdStream stream, std::string_view text) {
    const int fd = stream == StdStream::out ? STDOUT_FILENO : STDERR_FILENO;
    std::string line = text::lossy(text);
    line += '\n';

    const SigpipeBlock block;
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // no such stream, or it is closed or full
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace zarvo::os
