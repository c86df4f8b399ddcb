#pragma once
// The WebView2 loader: the SDK's x64 WebView2Loader.dll travels inside the program as a
// resource. It is written into a folder of this run (the web view's data folder, which
// the cleanup run removes after the process has ended) and loaded from there by its full
// path, never found through the DLL search path.
#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <array>
#include <chrono>
#include <expected>
#include <functional>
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

// "what (HRESULT 0x80070002): the system's message", for every failed call of the engine.
std::string hresult_text(std::string_view what, HRESULT hr);

// How long each wait for the engine while the window is being built (its environment,
// the web view's controller, the confirmation of the script interface) waits for the
// answer. Some hosts never answer one of them; without a limit the setup would sit with
// a hidden window, no box and its single-instance lock held. The engine answers within
// seconds where it works, also on a slow machine starting it cold.
inline constexpr std::chrono::seconds kEngineAnswerLimit{60};

// Runs the calling thread's message loop until `answered()` holds, for at most `limit`
// (pump_messages_until). When the answer has not come, an error for the user:
// "`silent` within 60 s" ("within 300 ms" for a limit that is no whole number of
// seconds) once the limit has passed, `ended` when the loop ended first.
std::expected<void, std::string> wait_for_engine(const std::function<bool()>& answered,
                                                 std::chrono::milliseconds limit, std::string_view silent,
                                                 std::string_view ended);

// The variables by which the process's environment would override what the setup chose
// for its engine: extra browser arguments (a remote-debugging port that anybody on the
// machine could use to drive the page), another browser, another data folder, another
// release channel. The engine reads them when its environment is created.
inline constexpr std::array<std::string_view, 4> kEngineOverrideVariables = {
    "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "WEBVIEW2_USER_DATA_FOLDER",
    "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"};

// The loaded loader and what was made for it.
struct LoadedLoader {
    CreateEnvironmentFn create = nullptr;
    HMODULE module = nullptr;
    std::string path;          // the written DLL
    std::string folder;
    bool made_folder = false;  // the folder did not exist before

    // Unloads the DLL and deletes it, and the folder when it was made for it, with
    // whatever a runtime that failed wrote there. Only for a loader that has nothing
    // under way: no environment, no request waiting for its answer.
    void discard();
};

// Writes the loader into `folder` (a Windows path; the folder is created when missing),
// loads it and answers its environment factory. Unless discarded, the module stays
// loaded until the process ends. An error is a text for the user; nothing made is left.
std::expected<LoadedLoader, std::string> load_webview2_loader(std::string_view folder);

// Creates the engine's environment with the loader, for the loader's folder, running the
// calling thread's message loop until the answer comes, for at most `limit`. First the
// override variables are removed from the process, so neither the engine nor any program
// started later sees them. A failure the loader answered, at once or later through its
// completion, discards the loader; a wait that ended before the answer (the limit, or the
// loop's end) leaves it, as it may still be at work, and the answer it may still give is
// dropped: an environment that comes late is released at once. An error is a text for
// the user.
std::expected<Microsoft::WRL::ComPtr<ICoreWebView2Environment>, std::string> create_environment(
    LoadedLoader& loader, std::chrono::milliseconds limit = kEngineAnswerLimit);

}  // namespace zarvo::shell::webview2
