#pragma once
// The stand-in application, running as a test needs it: copied to a chosen folder under a
// chosen file name and started from there. It owns its quit event
// "Local\ZarvoQuitRequest-<pid>" and ends when that is set. Whatever a test does, the
// copy is stopped when its StandIn goes away. Until then the test holds a turn (see
// support/turns.hpp), given back by the thread that started the copy when the StandIn
// goes away: a setup run elsewhere in the prefix would count the copy as running.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "os/io_error.hpp"
#include "os/process.hpp"
#include "support/turns.hpp"

namespace zarvo::test {

// The built stand-in as a Windows path (Z: on both builds).
std::string standin_source();

class StandIn {
public:
    // Copies the stand-in to `dir` joined with `file_name` (creating `dir` and its
    // parents) and starts that copy.
    static IoResult<StandIn> start(std::string_view dir, std::string_view file_name);

    StandIn(StandIn&& other) noexcept;
    StandIn& operator=(StandIn&& other) noexcept;
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    ~StandIn();

    std::uint32_t pid() const { return m_process.pid(); }
    // The Windows path of the running copy.
    const std::string& exe() const { return m_exe; }
    std::string quit_event_name() const;

    // Asks the copy to quit through its quit event and waits for it; a copy that cannot
    // be asked or does not end in time is killed. True when it quit on request.
    bool stop();

private:
    StandIn(os::Process process, std::string exe, std::unique_ptr<Turn> turn)
        : m_process(std::move(process)), m_exe(std::move(exe)), m_turn(std::move(turn)) {}

    os::Process m_process;
    std::string m_exe;
    bool m_stopped = false;
    std::unique_ptr<Turn> m_turn;
};

}  // namespace zarvo::test
