// The stand-in application of the twin: a small program that behaves like the installed
// application towards the setup. It owns its quit event, named "Local\ZarvoQuitRequest-"
// and its process id, waits until someone signals it, removes it and exits with 0.
//
// On the twin a named event is a FIFO at <sim root>/objects/Local/<name>: the owner
// keeps it open for reading and a signaller writes one byte into it. The sim root is
// found the same way the setup finds it, so that both meet at the same FIFO.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

std::string sim_root() {
    if (const char* env = std::getenv("ZARVO_SIM_ROOT"); env && *env) return env;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::string(xdg) + "/zarvo-sim";
    if (const char* home = std::getenv("HOME"); home && *home == '/') return std::string(home) + "/.local/share/zarvo-sim";
    return "/tmp/zarvo-sim-" + std::to_string(::getuid());
}

// mkdir -p; an error shows up when the FIFO cannot be made.
void make_dirs(const std::string& path) {
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
    }
}

}  // namespace

int main() {
    const std::string dir = sim_root() + "/objects/Local";
    make_dirs(dir);
    const std::string event = dir + "/ZarvoQuitRequest-" + std::to_string(::getpid());

    // A FIFO of this name can only be left over from an ended process that had the same
    // id, since the id is ours while we run.
    if (::mkfifo(event.c_str(), 0600) != 0) {
        if (errno != EEXIST || ::unlink(event.c_str()) != 0 || ::mkfifo(event.c_str(), 0600) != 0) return 1;
    }
    // Opened for reading and writing so that the open does not wait for a signaller and
    // the read below waits for the first byte instead of seeing an end of file.
    const int fd = ::open(event.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        ::unlink(event.c_str());
        return 1;
    }
    char byte = 0;
    ssize_t n;
    do {
        n = ::read(fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    ::unlink(event.c_str());
    ::close(fd);
    return n == 1 ? 0 : 1;
}
