#include "shell/webview2/loader.hpp"

#include <string>

#include "os/fs.hpp"
#include "os/io_error.hpp"
#include "os/win32/wide.hpp"

namespace zarvo::shell::webview2 {
namespace {

// The bytes of the embedded DLL; empty when this program carries none.
std::string_view embedded_loader() {
    const HMODULE self = GetModuleHandleW(nullptr);
    const HRSRC found = FindResourceW(self, kLoaderResource, MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!found) return {};
    const HGLOBAL loaded = LoadResource(self, found);
    if (!loaded) return {};
    const void* bytes = LockResource(loaded);
    if (!bytes) return {};
    return {static_cast<const char*>(bytes), SizeofResource(self, found)};
}

// The full path of `path`, prefixed with "\\?\" when it is too long for the plain API.
std::wstring full_wide_path(std::string_view path) {
    std::wstring w = os::win32::to_wide(path);
    if (w.starts_with(LR"(\\?\)")) return w;
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFullPathNameW(w.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) return w;
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n);
    }
    if (full.size() < MAX_PATH - 12) return full;
    if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
    return LR"(\\?\)" + full;
}

std::string failed(std::string_view what, std::string_view path, const IoError& error) {
    return std::string(what) + " " + std::string(path) + ": " + error.text;
}

}  // namespace

std::expected<CreateEnvironmentFn, std::string> load_webview2_loader(std::string_view folder) {
    const std::string_view bytes = embedded_loader();
    if (bytes.empty()) return std::unexpected(std::string("the WebView2 loader is missing from the program"));

    if (!os::is_dir(folder)) {
        if (auto made = os::create_dir(folder); !made && !os::is_dir(folder)) {
            return std::unexpected(failed("cannot create the folder", folder, made.error()));
        }
    }
    const std::string path = os::join(folder, kLoaderFileName);
    if (auto written = os::write_file(path, bytes); !written) {
        return std::unexpected(failed("cannot write", path, written.error()));
    }

    // Its own imports come from the system folder only.
    const HMODULE module = LoadLibraryExW(full_wide_path(path).c_str(), nullptr,
                                          LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) {
        return std::unexpected(
            failed("cannot load", path, IoError::from_os(static_cast<std::int32_t>(GetLastError()))));
    }
    auto create = reinterpret_cast<CreateEnvironmentFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!create) {
        return std::unexpected(failed("no environment factory in", path,
                                      IoError::from_os(static_cast<std::int32_t>(GetLastError()))));
    }
    return create;
}

}  // namespace zarvo::shell::webview2
