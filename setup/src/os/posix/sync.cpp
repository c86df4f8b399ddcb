// Named kernel objects on the twin. A name "Local\X" lives at <sim root>/objects/Local/X.
// A mutex is a regular file held with flock until the process ends; an event is a FIFO
// that its owner keeps open for reading and that a signaller writes one byte into.
#include "os/sync.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

#include "os/posix/errno_map.hpp"
#include "os/posix/sim.hpp"

namespace zarvo::os {
namespace {

using sim::object_path;

bool make_parent(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    return !ec;
}

// Opens the FIFO for writing without blocking: it succeeds only while its owner holds
// it open for reading. Anything that is no FIFO is no event.
int open_event_for_signal(const std::filesystem::path& p) {
    int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        ::close(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

// Writes the signal byte with SIGPIPE blocked on this thread, so that an owner closing
// the event at that very moment cannot end this process; a pending SIGPIPE is taken.
bool write_signal(int fd) {
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    char byte = 1;
    ssize_t n;
    do {
        n = ::write(fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    // A full pipe means the event is set already.
    bool ok = n == 1 || (n < 0 && errno == EAGAIN);
    if (n < 0 && errno == EPIPE) {
        timespec zero{};
        sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    return ok;
}

}  // namespace

bool acquire_named_mutex(std::string_view name) {
    auto p = object_path(name);
    if (!p || !make_parent(*p)) return false;
    int fd = ::open(p->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // The descriptor is deliberately never closed: the lock is held until this process
    // ends, and the kernel releases it then, however the process ends.
    return true;
}

bool named_mutex_exists(std::string_view name) {
    auto p = object_path(name);
    if (!p) return false;
    // Non-blocking, so that an event's FIFO of that name cannot stall the look.
    int fd = ::open(p->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // The file of a mutex whose holders have all ended stays behind unlocked: that
    // mutex no longer exists.
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

IoResult<NamedEvent> NamedEvent::create(std::string_view name) {
    auto p = object_path(name);
    if (!p) return io_fail(IoError::from_os(win32_error::invalid_name));
    if (!make_parent(*p)) return io_fail(IoError::from_os(win32_error::path_not_found));
    while (mkfifo(p->c_str(), 0600) != 0) {
        if (errno != EEXIST) return io_fail(posix::error_of_errno(errno));
        // A FIFO left by an owner that ended without removing it has no reader; it is
        // replaced. One that still has its owner is someone else's event.
        int fd = open_event_for_signal(*p);
        if (fd >= 0 || errno != ENXIO) {
            if (fd >= 0) ::close(fd);
            return io_fail(IoError::from_os(win32_error::already_exists));
        }
        if (::unlink(p->c_str()) != 0 && errno != ENOENT) return io_fail(posix::error_of_errno(errno));
    }
    int fd = ::open(p->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        ::unlink(p->c_str());
        return io_fail(posix::error_of_errno(err));
    }
    NamedEvent e;
    e.m_handle = fd;
    e.m_path = p->native();
    return e;
}

void NamedEvent::close() {
    if (m_handle == -1) return;
    ::unlink(m_path.c_str());
    ::close(static_cast<int>(m_handle));
    m_handle = -1;
    m_path.clear();
}

bool NamedEvent::wait(std::chrono::milliseconds timeout) {
    if (m_handle == -1) return false;
    using clock = std::chrono::steady_clock;
    // A year stands for "for ever" and keeps the deadline from overflowing.
    auto deadline = clock::now() + std::min<std::chrono::milliseconds>(timeout, std::chrono::hours(24 * 365));
    int fd = static_cast<int>(m_handle);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        pollfd pfd{fd, POLLIN, 0};
        int r = ::poll(&pfd, 1, left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (r < 0 && errno != EINTR) return false;
        if (r > 0) {
            // Several signals before one wait set the event once, as on Windows: take
            // every byte that is there.
            char buf[64];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                while (::read(fd, buf, sizeof buf) > 0) {
                }
                return true;
            }
        }
        if (r == 0 && left <= 0) return false;
    }
}

bool signal_named_event(std::string_view name) {
    auto p = object_path(name);
    if (!p) return false;
    int fd = open_event_for_signal(*p);
    if (fd < 0) return false;
    bool ok = write_signal(fd);
    ::close(fd);
    return ok;
}

}  // namespace zarvo::os
