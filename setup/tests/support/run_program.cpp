/*
 * Starts a child program with a chosen environment and collects its output, in two platform
 * builds: on Win32 through CreateProcessW with pipes drained while the process runs, on POSIX
 * through posix_spawn with poll over both pipes. Both builds copy this process's environment,
 * apply each EnvChange in order, and give the result to the child. run_program captures standard
 * output and error into a ProgramResult, while run_program_into_file points both at one file.
 * runnable turns a Windows path into the path the platform can execute.
 */
#include "support/run_program.hpp"

#ifdef _WIN32
#include <windows.h>

#include <cwctype>

#include "os/win32/command_line.hpp"
#include "os/win32/wide.hpp"
#else
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "os/posix/sim.hpp"

// The process's own environment; child_environment copies it before applying the changes.
extern char** environ;
#endif

namespace zarvo::test {

#ifdef _WIN32
namespace {

using os::win32::to_wide;

// Compares variable names without regard to case, upper-casing each wide character. Names of
// different length are unequal at once.
bool same_name(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towupper(a[i]) != std::towupper(b[i])) return false;
    }
    return true;
}

// Builds a block for CREATE_UNICODE_ENVIRONMENT. A change first removes every entry of its name,
// in any case, then appends NAME=value when it has a value. Example: [PATH=a, Foo=1] with {FOO,
// "2"} gives [PATH=a, FOO=2]. A later change to the same name wins, since its erase runs after the
// earlier push.
std::wstring environment_block(const std::vector<EnvChange>& changes) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        // Steps from string to string past each terminating NUL; the empty string after the last
        // entry ends the loop.
        for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) entries.emplace_back(p);
        FreeEnvironmentStringsW(block);
    }
    for (const EnvChange& change : changes) {
        const std::wstring name = to_wide(change.name);
        std::erase_if(entries, [&](const std::wstring& e) {
            // Entries such as "=C:=C:\" hold their name after the first character.
            const std::size_t eq = e.find(L'=', 1);
            // An entry with no '=' after its first character has no name to compare and is kept.
            return eq != std::wstring::npos && same_name(e.substr(0, eq), name);
        });
        if (change.value) entries.push_back(name + L"=" + to_wide(*change.value));
    }
    std::wstring block;
    for (const std::wstring& e : entries) {
        block += e;
        block += L'\0';
    }
    // Together with the NUL after the last entry, this one makes the double NUL that ends the
    // block.
    block += L'\0';
    return block;
}

// Starts `program` with standard input empty and standard output and error on the
// given inheritable handles; false, with the reason in `error`, when it cannot start.
bool start(const std::string& program, const std::vector<std::string>& args, const std::vector<EnvChange>& env,
           HANDLE out, HANDLE err, PROCESS_INFORMATION& pi, std::string& error) {
    // Inheritable, because CreateProcessW is called with bInheritHandles TRUE and the child takes
    // this NUL handle as its input.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                 0, nullptr);
    const std::wstring app = to_wide(program);
    std::wstring line = os::win32::build_command_line(app, args);
    std::wstring block = environment_block(env);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null_in;
    si.hStdOutput = out;
    si.hStdError = err;
    const BOOL started = CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(), nullptr, &si,
                                        &pi);
    // Read straight after CreateProcessW, before CloseHandle can change the last error.
    const DWORD start_error = GetLastError();
    // The parent's copy of NUL is closed in both cases; a child that started keeps its own
    // inherited copy.
    if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
    if (!started) error = "CreateProcessW failed with " + std::to_string(start_error);
    return started;
}

// Waits for a started program to end and answers its exit code.
int finish(const PROCESS_INFORMATION& pi) {
    // Waits with no time limit; both handles are closed only after the exit code has been read.
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

// Reads what the pipe holds now without waiting; false once no writer is left.
bool read_available(HANDLE pipe, std::string& into) {
    for (;;) {
        DWORD available = 0;
        // Fails when the pipe is broken or unusable, which stops the caller from reading it again.
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
        // Nothing waiting: true, so the caller keeps the pipe and asks again on its next pass.
        if (available == 0) return true;
        std::string buf(available, '\0');
        DWORD got = 0;
        // Asks only for what PeekNamedPipe reported, so this read does not block.
        if (!ReadFile(pipe, buf.data(), available, &got, nullptr)) return false;
        into.append(buf, 0, got);
    }
}

}  // namespace

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<EnvChange>& env) {
    ProgramResult result;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    // Both pipes are made inheritable; the next two lines take inheritance off the reading ends so
    // that only the writing ends reach the child.
    if (!CreatePipe(&out_read, &out_write, &inherit, 0) || !CreatePipe(&err_read, &err_write, &inherit, 0)) {
        result.err = "CreatePipe failed";
        return result;
    }
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    PROCESS_INFORMATION pi{};
    // On failure start writes the reason into result.err, and exit_code stays -1.
    const bool started = start(program, args, env, out_write, err_write, pi, result.err);
    // Only the child may hold the writing ends now, so the reads end when it does.
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (!started) {
        CloseHandle(out_read);
        CloseHandle(err_read);
        return result;
    }
    // The program's end, not the pipes', decides when to stop: the first window a
    // program opens under Wine starts a desktop process that inherits the pipes and
    // outlives the program, so waiting for the pipes to close could wait for ever.
    bool out_open = true;
    bool err_open = true;
    for (bool ended = false; !ended;) {
        // Checks the process every 10 ms and drains both pipes between checks, so a child writing
        // more than a pipe's buffer does not stall.
        ended = WaitForSingleObject(pi.hProcess, 10) == WAIT_OBJECT_0;
        // After the end, one more pass collects what the program wrote last.
        if (out_open) out_open = read_available(out_read, result.out);
        if (err_open) err_open = read_available(err_read, result.err);
    }
    result.exit_code = finish(pi);
    CloseHandle(out_read);
    CloseHandle(err_read);
    return result;
}

// One inheritable handle serves as both standard output and error, as 2>&1 does. CREATE_ALWAYS
// empties an existing file. -1 comes both when the file cannot be opened and when the program
// cannot start.
int run_program_into_file(const std::string& program, const std::vector<std::string>& args,
                          const std::string& output, const std::vector<EnvChange>& env) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE file = CreateFileW(to_wide(output).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    PROCESS_INFORMATION pi{};
    std::string error;
    const bool started = start(program, args, env, file, file, pi, error);
    // The parent's handle goes right after start; the child writes through its inherited copy.
    CloseHandle(file);
    return started ? finish(pi) : -1;
}

// On Windows a Windows path is run as it is.
std::string runnable(std::string_view windows_path) { return std::string(windows_path); }

#else

namespace {

// The same change rule as on Windows, but names match case-sensitively on the NAME= prefix.
// Example: [PATH=a, FOO=1, FOOBAR=x] with {FOO, "2"} gives [PATH=a, FOOBAR=x, FOO=2], because
// FOOBAR=x does not start with FOO=.
std::vector<std::string> child_environment(const std::vector<EnvChange>& changes) {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
    for (const EnvChange& change : changes) {
        const std::string prefix = change.name + "=";
        std::erase_if(entries, [&](const std::string& e) { return e.starts_with(prefix); });
        if (change.value) entries.push_back(prefix + *change.value);
    }
    return entries;
}

// Starts `program` with `actions` applied to its descriptors; 0 with its id in `pid`,
// or the error number.
int spawn(const std::string& program, const std::vector<std::string>& args, const std::vector<EnvChange>& env,
          const posix_spawn_file_actions_t& actions, pid_t& pid) {
    // argv[0] is the program path, followed by args unchanged. The char* vectors point into
    // argv_text and env_text, which stay alive until posix_spawn returns.
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = child_environment(env);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn returns its error number rather than setting errno; run_program hands that
    // number to strerror.
    return posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
}

// Waits for a started program to end and answers its exit code (128 + the signal that
// killed it).
int finish(pid_t pid) {
    int status = 0;
    // Calls waitpid again only when a signal interrupted it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Example: a child killed by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    // -1 for a status that is neither a normal exit nor a signal.
    return -1;
}

// Reads both pipes together so that a child filling one of them never blocks.
void collect(int out_fd, int err_fd, ProgramResult& result) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        // No timeout: waits until either pipe has data or has closed.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A pipe that is done has fd -1, which poll skips; revents 0 means nothing happened on
            // it this round. A hang-up shows in revents too, and the read of 0 that follows closes
            // it.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<EnvChange>& env) {
    ProgramResult result;
    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 actions place the writing
    // ends on descriptors 1 and 2, and dup2 leaves those without the flag.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        result.err = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    pid_t pid = 0;
    const int rc = spawn(program, args, env, actions, pid);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its writing ends before reading. Each pipe then reaches end of file once
    // the child and anything holding its descriptors close them, and collect returns only then.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        result.err = std::string("posix_spawn: ") + std::strerror(rc);
        return result;
    }
    // Output is read to its end before the wait, so a child blocked on a full pipe can still
    // finish.
    collect(out_pipe[0], err_pipe[0], result);
    result.exit_code = finish(pid);
    return result;
}

int run_program_into_file(const std::string& program, const std::vector<std::string>& args,
                          const std::string& output, const std::vector<EnvChange>& env) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // O_TRUNC empties an existing file, and 0666 is the mode for a new one, before the umask.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // The order matters: standard output is opened first, then error duplicates it, as >output
    // 2>&1 does.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int rc = spawn(program, args, env, actions, pid);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? finish(pid) : -1;
}

// Falls back to the path as given when os::sim::to_host gives nothing. A failure to add the
// execute bit is held in ec and ignored, and the path is returned either way.
std::string runnable(std::string_view windows_path) {
    const std::filesystem::path host =
        os::sim::to_host(windows_path).value_or(std::filesystem::path(std::string(windows_path)));
    std::error_code ec;
    std::filesystem::permissions(host, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add, ec);
    return host.string();
}

#endif

}  // namespace zarvo::test
