// Starting and stopping copies of the stand-in application for tests.
#include "support/standin.hpp"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "os/fs.hpp"
#include "os/sync.hpp"

#ifndef _WIN32
#include "os/posix/sim.hpp"
#endif

namespace zarvo::test {
namespace {

using namespace std::chrono_literals;

// How long a copy may take to create its quit event, and to end once it is set.
constexpr auto kSignalWait = 10s;
constexpr auto kQuitWait = 10s;

IoResult<> create_dirs(std::string_view dir) {
    std::vector<std::string> missing;
    for (std::optional<std::string> p = std::string(dir); p && !os::path_exists(*p); p = os::parent(*p))
        missing.push_back(*p);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (auto made = os::create_dir(*it); !made && os::is_dir(*it) == false) return made;
    }
    return {};
}

}  // namespace

std::string standin_source() {
#if !defined(ZARVO_STANDIN_PATH)
    // A build without the stand-in: starting it fails with "file not found".
    return {};
#elif defined(_WIN32)
    // The build folder is a host path; Wine shows the host's root as drive Z:.
    std::string path = std::string("Z:") + ZARVO_STANDIN_PATH;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
#else
    return os::sim::to_windows(ZARVO_STANDIN_PATH);
#endif
}

IoResult<StandIn> StandIn::start(std::string_view dir, std::string_view file_name) {
    auto turn = std::make_unique<Turn>();
    if (auto made = create_dirs(dir); !made) return io_fail(made.error());
    std::string exe = os::join(dir, file_name);
    if (auto copied = os::copy_file(standin_source(), exe); !copied) return io_fail(copied.error());
    auto process = os::start_process(exe, {});
    if (!process) return io_fail(process.error());
    return StandIn(std::move(*process), std::move(exe), std::move(turn));
}

StandIn::StandIn(StandIn&& other) noexcept
    : m_process(std::move(other.m_process)),
      m_exe(std::move(other.m_exe)),
      m_stopped(std::exchange(other.m_stopped, true)),
      m_turn(std::move(other.m_turn)) {}

StandIn& StandIn::operator=(StandIn&& other) noexcept {
    if (this != &other) {
        stop();
        m_process = std::move(other.m_process);
        m_exe = std::move(other.m_exe);
        m_stopped = std::exchange(other.m_stopped, true);
        m_turn = std::move(other.m_turn);
    }
    return *this;
}

StandIn::~StandIn() { stop(); }

std::string StandIn::quit_event_name() const { return "Local\\ZarvoQuitRequest-" + std::to_string(pid()); }

bool StandIn::stop() {
    if (m_stopped) return true;
    m_stopped = true;
    // Right after the start the copy may not have created its event yet.
    bool signalled = false;
    auto deadline = std::chrono::steady_clock::now() + kSignalWait;
    while (!(signalled = os::signal_named_event(quit_event_name()))) {
        if (m_process.wait_for(0ms) || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(20ms);
    }
    if (signalled && m_process.wait_for(kQuitWait)) return true;
    m_process.kill();
    return false;
}

}  // namespace zarvo::test
