// Held programs on the twin. POSIX cannot forbid others to write a file we have open,
// so holding takes the file's bytes into a sealed in-memory file: the signature check
// reads those bytes and the start runs them, whatever happens to the file on disk
// meanwhile. Signatures come from the simulated records of the sim root.
#include "os/trusted_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "os/posix/errno_map.hpp"
#include "os/posix/sim.hpp"
#include "os/posix/sim_services.hpp"

namespace zarvo::os {
namespace {

IoError last_error() { return posix::error_of_errno(errno); }

// Copies everything from `from` into `to`.
bool copy_all(int from, int to) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

std::string read_held(int fd) {
    std::string out;
    char buf[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
}

// The exit code Windows reports for a process ended by what a signal stands for.
std::uint32_t exit_code_of_signal(int sig) {
    switch (sig) {
        case SIGSEGV:
        case SIGBUS: return 0xC0000005u;  // access violation
        case SIGILL: return 0xC000001Du;  // illegal instruction
        case SIGFPE: return 0xC0000094u;  // integer division by zero
        default: return 0xC000013Au;      // ended from outside, as Ctrl+C ends a program
    }
}

}  // namespace

IoResult<HeldProgram> HeldProgram::hold(std::string_view path) {
    const auto host = sim::to_host(path);
    if (!host) return io_fail(IoError::from_os(win32_error::path_not_found));
    const int file = ::open(host->c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return io_fail(last_error());
    const int held = ::memfd_create("zarvo-held-program", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (held < 0) {
        const IoError e = last_error();
        ::close(file);
        return io_fail(e);
    }
    const bool copied = copy_all(file, held);
    const IoError copy_error = last_error();
    ::close(file);
    if (!copied || ::fcntl(held, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0) {
        const IoError e = copied ? last_error() : copy_error;
        ::close(held);
        return io_fail(e);
    }
    return HeldProgram(held, std::string(path));
}

void HeldProgram::close() {
    if (m_handle != -1) ::close(static_cast<int>(m_handle));
    m_handle = -1;
}

IoResult<std::uint32_t> HeldProgram::run_and_wait(std::span<const std::string> args) {
    sim::run_before_start_hook(m_path);
    const int fd = static_cast<int>(m_handle);
    // The child starts the in-memory copy through its own descriptor table: dup2 onto
    // itself clears close-on-exec in the child only.
    const std::string image = "/proc/self/fd/" + std::to_string(fd);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, fd);

    std::string arg0 = m_path;
    std::vector<char*> argv{arg0.data()};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env = sim::child_environment();
    std::vector<char*> envp = sim::spawn_pointers(env);

    pid_t pid = 0;
    const int err = posix_spawn(&pid, image.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return io_fail(posix::error_of_errno(err));

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return io_fail(last_error());
    }
    if (WIFSIGNALED(status)) return exit_code_of_signal(WTERMSIG(status));
    return static_cast<std::uint32_t>(WEXITSTATUS(status));
}

struct AuthenticodeCheck::State {
    sim::Signature signature;
};

AuthenticodeCheck::AuthenticodeCheck(const HeldProgram& program)
    : m_state(std::make_unique<State>(State{sim::signature_of(read_held(static_cast<int>(program.m_handle)))})) {}

AuthenticodeCheck::~AuthenticodeCheck() = default;

std::uint32_t AuthenticodeCheck::status() const { return m_state->signature.status; }

AuthenticodeCheck::SignerLookup AuthenticodeCheck::find_signer() {
    switch (m_state->signature.missing) {
        case sim::Signature::Missing::provider_data: return SignerLookup::no_provider_data;
        case sim::Signature::Missing::signer: return SignerLookup::no_signer;
        case sim::Signature::Missing::certificate: return SignerLookup::no_certificate;
        case sim::Signature::Missing::nothing: break;
    }
    return SignerLookup::found;
}

std::string AuthenticodeCheck::signer_name() const { return m_state->signature.signer; }

bool AuthenticodeCheck::chains_to_microsoft_root() const { return m_state->signature.microsoft_root; }

}  // namespace zarvo::os
