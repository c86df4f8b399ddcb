// Processes on the twin: /proc stands in for the process snapshot, and every image
// path is reported as the Windows path of the simulated machine.
#include "os/process.hpp"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "os/env.hpp"
#include "os/posix/errno_map.hpp"
#include "os/posix/sim.hpp"
#include "os/text.hpp"

namespace zarvo::os {
namespace {

// The Windows path query takes at most this many UTF-16 units, its NUL included.
constexpr std::size_t kImagePathUnits = 4096;

std::optional<std::uint32_t> parse_pid(std::string_view name) {
    std::uint32_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || name.empty()) return std::nullopt;
    return pid;
}

// The executable of a process, as /proc reports it; absent for a process that has
// ended, a zombie, or one we may not inspect.
std::optional<std::filesystem::path> exe_link(std::uint32_t pid) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || target.empty()) return std::nullopt;
    return target;
}

// Windows has no execute permission: any image file can be started. Files written
// through the simulated file system may lack the bit, so a regular file that cannot be
// executed gets it for its owner. True when the bit was added.
bool make_executable(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    auto st = fs::status(file, ec);
    if (ec || !fs::is_regular_file(st) || (st.permissions() & fs::perms::owner_exec) != fs::perms::none) return false;
    fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add, ec);
    return !ec;
}


}  // namespace

// The simulated machine's processes are those started from its drive C:. Every sim
// root is a machine of its own, so programs of other sim roots (tests running side by
// side) and the host's own programs are not part of its process list.
std::vector<ProcessEntry> process_snapshot() {
    std::vector<ProcessEntry> out;
    std::error_code ec;
    std::filesystem::path drive_c = std::filesystem::canonical(sim::root() / "drive_c", ec);
    if (ec) drive_c = sim::root() / "drive_c";
    const std::string inside = drive_c.native() + "/";
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return out;
    while (dirent* e = readdir(dir)) {
        auto pid = parse_pid(e->d_name);
        if (!pid) continue;
        auto exe = exe_link(*pid);
        if (!exe || !exe->native().starts_with(inside)) continue;
        out.push_back({*pid, text::lossy(exe->filename().native())});
    }
    closedir(dir);
    return out;
}

std::optional<std::string> process_image_path(std::uint32_t pid) {
    auto exe = exe_link(pid);
    if (!exe) return std::nullopt;
    std::string win = sim::to_windows(*exe);
    // Mirror the Windows query's buffer: a path that does not fit is not reported.
    if (text::to_utf16(win).size() >= kImagePathUnits) return std::nullopt;
    return win;
}

bool process_running(std::uint32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::stringstream ss;
    ss << stat.rdbuf();
    std::string line = ss.str();
    // The state follows the command name, which is in parentheses and may hold any byte.
    auto close = line.rfind(')');
    if (!stat || close == std::string::npos || close + 2 >= line.size()) return false;
    char state = line[close + 2];
    return state != 'Z' && state != 'X' && state != 'x';
}

// Collects the exit status when the child has already ended, so that it leaves no
// zombie behind; a child that still runs is left alone.
void Process::close() {
    if (m_handle != -1 && !m_ended) waitpid(static_cast<pid_t>(m_handle), nullptr, WNOHANG);
    m_handle = -1;
}

bool Process::wait_for(std::chrono::milliseconds timeout) {
    if (m_ended || m_handle == -1) return true;
    // A year stands for "for ever" and keeps the deadline from overflowing.
    auto deadline = std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(timeout, std::chrono::hours(24 * 365));
    for (;;) {
        pid_t r = waitpid(static_cast<pid_t>(m_handle), nullptr, WNOHANG);
        if (r == static_cast<pid_t>(m_handle) || (r < 0 && errno == ECHILD)) {
            m_ended = true;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Process::kill() {
    if (m_ended || m_handle == -1) return;
    ::kill(static_cast<pid_t>(m_handle), SIGKILL);
    while (waitpid(static_cast<pid_t>(m_handle), nullptr, 0) < 0 && errno == EINTR) {
    }
    m_ended = true;
}

IoResult<Process> start_process(std::string_view program, std::span<const std::string> args) {
    auto host = sim::to_host(program);
    if (!host) return io_fail(IoError::from_os(win32_error::path_not_found));
    std::string arg0(program);
    std::vector<char*> argv;
    argv.push_back(arg0.data());
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // posix_spawn returns after the new image is loaded and reports a failed exec, so a
    // successful start already shows the program's own image in /proc.
    std::vector<std::string> env = sim::child_environment();
    std::vector<char*> envp = sim::spawn_pointers(env);

    pid_t pid = 0;
    int err = posix_spawn(&pid, host->c_str(), nullptr, nullptr, argv.data(), envp.data());
    if (err == EACCES && make_executable(*host))
        err = posix_spawn(&pid, host->c_str(), nullptr, nullptr, argv.data(), envp.data());
    if (err != 0) return io_fail(posix::error_of_errno(err));
    Process p;
    p.m_handle = pid;
    p.m_pid = static_cast<std::uint32_t>(pid);
    return p;
}

IoResult<std::uint32_t> launch_program(std::string_view program, std::optional<std::string_view> working_dir,
                                       std::span<const std::string_view> removed) {
    auto host = sim::to_host(program);
    if (!host) return io_fail(IoError::from_os(win32_error::path_not_found));
    std::optional<std::filesystem::path> host_dir;
    if (working_dir) {
        host_dir = sim::to_host(*working_dir);
        if (!host_dir) return io_fail(IoError::from_os(win32_error::directory));
    }
    std::string arg0(program);
    char* argv[] = {arg0.data(), nullptr};

    std::vector<std::string> env = program_environment(sim::child_environment(), removed);
    std::vector<char*> envp = sim::spawn_pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (host_dir) posix_spawn_file_actions_addchdir_np(&actions, host_dir->c_str());
    pid_t pid = 0;
    int err = posix_spawn(&pid, host->c_str(), &actions, nullptr, argv, envp.data());
    if (err == EACCES && make_executable(*host)) err = posix_spawn(&pid, host->c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return io_fail(posix::error_of_errno(err));
    return static_cast<std::uint32_t>(pid);
}

}  // namespace zarvo::os
