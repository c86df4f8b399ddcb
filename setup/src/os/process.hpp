#pragma once
// Processes: the system's list of running processes, the image path of one of them,
// and starting a program. Paths are Windows paths on both builds (the twin maps its
// /proc entries into the simulated Windows).
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/io_error.hpp"

namespace zarvo::os {

// One entry of the system's process snapshot.
struct ProcessEntry {
    std::uint32_t pid = 0;
    // The image's file name (no folder), unpaired surrogates replaced by U+FFFD.
    std::string name;
};

// Every process the system lists, in the snapshot's order (Toolhelp on Windows; on the
// twin, /proc's processes whose image lies on the simulated drive C:). A snapshot that
// cannot be taken gives an empty list.
std::vector<ProcessEntry> process_snapshot();

// The full image path of a process in Win32 form, read with limited query rights into
// a buffer of 4,096 UTF-16 units. Absent when the process cannot be opened (no access,
// already ended) or its path does not fit.
std::optional<std::string> process_image_path(std::uint32_t pid);

// True while the process can be opened for waiting and has not ended. A process that
// cannot be opened counts as ended.
bool process_running(std::uint32_t pid);

// A process started by this one; move-only. Destroying it closes the handle and leaves
// the process running.
class Process {
public:
    Process() = default;
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    std::uint32_t pid() const { return m_pid; }
    // Waits until the process ends or the timeout passes; true when it has ended.
    bool wait_for(std::chrono::milliseconds timeout);
    // Ends the process at once and waits for it to go.
    void kill();

private:
    friend IoResult<Process> start_process(std::string_view, std::span<const std::string>);
    void close();

    std::intptr_t m_handle = -1;
    std::uint32_t m_pid = 0;
    bool m_ended = false;
};

// Starts `program` with `args`, each passed as one argument (quoted so that the
// standard splitting of the command line gives it back unchanged), without a console
// window. The new process inherits the environment, the current folder and the
// standard handles. Returns once the program has been loaded.
IoResult<Process> start_process(std::string_view program, std::span<const std::string> args);

// Starts `program` without arguments the way the user would open it: in `working_dir`
// (this process's own working folder when absent), with the environment this process
// was started with less the variables named in `removed` (`program_environment`: what
// `unset_env` took out of this process comes back), and the standard handles inherited. Nobody waits for it: its handles are
// closed at once. Answers the new process's id.
IoResult<std::uint32_t> launch_program(std::string_view program, std::optional<std::string_view> working_dir,
                                       std::span<const std::string_view> removed);

}  // namespace zarvo::os
