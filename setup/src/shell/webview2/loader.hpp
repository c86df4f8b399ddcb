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

// Writes the loader into `folder` (a Windows path; the folder is created when missing),
// loads it and answers its environment factory. The module stays loaded until the
// process ends. An error is a text for the user.
std::expected<CreateEnvironmentFn, std::string> load_webview2_loader(std::string_view folder);

}  // namespace zarvo::shell::webview2
