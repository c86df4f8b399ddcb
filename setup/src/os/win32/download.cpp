// Downloads through URL monikers: the system's proxy settings and certificate checks
// apply, and the file is written only as the transfer goes.
#include "os/download.hpp"

#include <windows.h>
#include <urlmon.h>

#include "os/win32/com.hpp"
#include "os/win32/wide.hpp"

namespace zarvo::os {

std::int32_t download_to_file(std::string_view url, std::string_view path) {
    // URL monikers are COM objects: the calling thread joins an apartment for the call
    // (or keeps the one it is in).
    auto init = win32::com_init_result();
    if (!init) return init.error().os_code.value_or(static_cast<std::int32_t>(E_FAIL));
    const win32::ComScope com(*init);
    const std::wstring wide_url = win32::to_wide(url);
    const std::wstring wide_path = win32::to_wide(path);
    return static_cast<std::int32_t>(URLDownloadToFileW(nullptr, wide_url.c_str(), wide_path.c_str(), 0, nullptr));
}

}  // namespace zarvo::os
