#include "shell/webview2/loader.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include "os/env.hpp"
#include "os/fs.hpp"
#include "os/io_error.hpp"
#include "os/win32/wide.hpp"
#include "shell/webview2/com_handler.hpp"
#include "shell/webview2/main_queue.hpp"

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

std::string hresult_text(std::string_view what, HRESULT hr) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
    std::string text = std::string(what) + " (HRESULT " + hex + ")";
    const std::string message = os::system_message(static_cast<std::int32_t>(hr));
    if (!message.empty()) text += ": " + message;
    return text;
}

std::expected<void, std::string> wait_for_engine(const std::function<bool()>& answered,
                                                 std::chrono::milliseconds limit, std::string_view silent,
                                                 std::string_view ended) {
    switch (pump_messages_until(answered, limit)) {
        case PumpEnd::done: return {};
        case PumpEnd::timed_out: {
            const auto ms = limit.count();
            return std::unexpected(std::string(silent) + " within " +
                                   (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms"));
        }
        case PumpEnd::ended: break;
    }
    return std::unexpected(std::string(ended));
}

void LoadedLoader::discard() {
    if (module) FreeLibrary(module);
    module = nullptr;
    create = nullptr;
    if (!path.empty()) (void)os::remove_file(path);
    if (made_folder) (void)os::remove_tree(folder);
}

std::expected<LoadedLoader, std::string> load_webview2_loader(std::string_view folder) {
    const std::string_view bytes = embedded_loader();
    if (bytes.empty()) return std::unexpected(std::string("the WebView2 loader is missing from the program"));

    LoadedLoader loader;
    loader.folder = std::string(folder);
    if (!os::is_dir(folder)) {
        auto made = os::create_dir(folder);
        if (!made && !os::is_dir(folder)) return std::unexpected(failed("cannot create the folder", folder, made.error()));
        loader.made_folder = made.has_value();
    }
    const std::string path = os::join(folder, kLoaderFileName);
    if (auto written = os::write_file(path, bytes); !written) {
        const std::string why = failed("cannot write", path, written.error());
        (void)os::remove_file(path);
        loader.discard();
        return std::unexpected(why);
    }
    loader.path = path;

    // Its own imports come from the system folder only.
    loader.module = LoadLibraryExW(full_wide_path(path).c_str(), nullptr,
                                   LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!loader.module) {
        const std::string why = failed("cannot load", path, IoError::from_os(static_cast<std::int32_t>(GetLastError())));
        loader.discard();
        return std::unexpected(why);
    }
    loader.create = reinterpret_cast<CreateEnvironmentFn>(
        reinterpret_cast<void*>(GetProcAddress(loader.module, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!loader.create) {
        const std::string why = failed("no environment factory in", path,
                                       IoError::from_os(static_cast<std::int32_t>(GetLastError())));
        loader.discard();
        return std::unexpected(why);
    }
    return loader;
}

std::expected<ComPtr<ICoreWebView2Environment>, std::string> create_environment(LoadedLoader& loader,
                                                                                std::chrono::milliseconds limit) {
    for (const std::string_view name : kEngineOverrideVariables) os::unset_env(name);

    // Shared with the completion handler, which the loader may keep and call after this
    // function has given up on it.
    struct Made {
        bool done = false;
        bool abandoned = false;  // the wait ended first: an answer now is dropped
        HRESULT result = E_PENDING;
        ComPtr<ICoreWebView2Environment> environment;
    };
    auto made = std::make_shared<Made>();
    const std::wstring folder = os::win32::to_wide(loader.folder);
    const HRESULT hr =
        loader.create(nullptr, folder.c_str(), nullptr,
                      make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                          [made](HRESULT result, ICoreWebView2Environment* environment) {
                              // Not kept: the loader's own reference is then the last.
                              if (made->abandoned) return S_OK;
                              made->result = result;
                              made->environment = environment;
                              made->done = true;
                              return S_OK;
                          })
                          .Get());
    constexpr std::string_view what = "the WebView2 environment could not be created";
    if (FAILED(hr)) {
        // Refused at once (no runtime installed): nothing is under way.
        loader.discard();
        return std::unexpected(hresult_text(what, hr));
    }
    if (auto waited = wait_for_engine([&] { return made->done; }, limit, "the WebView2 environment did not answer",
                                      what);
        !waited) {
        // The loader may still answer, so its module stays (and with it the folder, which
        // the cleanup run removes once this process has ended).
        made->abandoned = true;
        return std::unexpected(std::move(waited.error()));
    }
    if (FAILED(made->result) || !made->environment) {
        // The answer has come (a runtime that is there but broken): the loader's work is
        // over, and what it was given goes as after a refusal.
        loader.discard();
        return std::unexpected(hresult_text(what, FAILED(made->result) ? made->result : E_UNEXPECTED));
    }
    return std::move(made->environment);
}

}  // namespace zarvo::shell::webview2
