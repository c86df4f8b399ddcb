#pragma once
// The WebView2 loader: the SDK's x64 WebView2Loader.dll travels inside the program as a
// resource. It is written into a folder of this run (the web view's data folder, which
// the cleanup run removes after the process has ended) and loaded from there by its full
// path, never found through the DLL search path.
#include <windows.h>

#include <WebView2.h>

#include <expected>
#include <string>
#include <string_view>

namespace zarvo::shell::webview2 {

// The name of the resource (type RCDATA) that holds the DLL.
inline constexpr wchar_t kLoaderResource[] = L"WEBVIEW2LOADER";
// The file name it gets in the run's folder.
inline constexpr std::string_view kLoaderFileName = "WebView2Loader.dll";

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                     ICoreWebView2EnvironmentOptions* options,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

// The loaded loader and what was made for it.
struct LoadedLoader {
    CreateEnvironmentFn create = nullptr;
    HMODULE module = nullptr;
    std::string path;          // the written DLL
    std::string folder;
    bool made_folder = false;  // the folder did not exist before

    // Unloads the DLL and deletes it, and the folder when it was made for it and is
    // empty. Only for a loader that has started nothing: no environment, no request
    // under way.
    void discard();
};

// Writes the loader into `folder` (a Windows path; the folder is created when missing),
// loads it and answers its environment factory. Unless discarded, the module stays
// loaded until the process ends. An error is a text for the user; nothing made is left.
std::expected<LoadedLoader, std::string> load_webview2_loader(std::string_view folder);

}  // namespace zarvo::shell::webview2
