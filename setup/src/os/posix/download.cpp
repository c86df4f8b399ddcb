// Downloads on the twin come from the simulated network of the sim root; nothing
// leaves the machine.
#include "os/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

#include "os/posix/errno_map.hpp"
#include "os/posix/sim.hpp"
#include "os/posix/sim_services.hpp"
#include "os/registry.hpp"

namespace zarvo::os {
namespace {

// An errno value goes to its Win32 code and then to an HRESULT, so file failures share the form of
// the download's own result.
std::int32_t hresult_of_errno(int err) { return hresult_from_win32(posix::win32_code_of_errno(err)); }

}  // namespace

// The body is read whole before the target is opened, so a missing network file returns
// sim::kResourceNotFound and leaves the target untouched.
std::int32_t download_to_file(std::string_view url, std::string_view path) {
    const auto source = sim::network_file(url);
    std::ifstream body(source, std::ios::binary);
    if (!body) return sim::kResourceNotFound;
    std::ostringstream bytes;
    bytes << body.rdbuf();
    const std::string data = bytes.str();

    std::uint32_t result = 0;
    {
        // An optional "<source>.result" file holds a hexadecimal status to report. When that file
        // is absent or unreadable, the status stays 0. For example, "80004005" becomes 0x80004005,
        // returned as a negative int32.
        std::ifstream in(source.native() + ".result");
        std::string text;
        if (in >> text) std::from_chars(text.data(), text.data() + text.size(), result, 16);
    }

    const auto host = sim::to_host(path);
    if (!host) return hresult_from_win32(win32_error::path_not_found);
    const int fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd < 0) return hresult_of_errno(errno);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 is reported as a full disk (ENOSPC).
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            ::close(fd);
            return hresult_of_errno(err);
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // The planted status is returned even though the file has already been written in full.
    return static_cast<std::int32_t>(result);
}

}  // namespace zarvo::os
