#pragma once
// The cleanup run: a short-lived second process of the setup that waits for the setup
// to end and then removes what a running setup cannot remove itself: uninstall.exe
// (which may be the running setup), the emptied install folder and the window run's
// WebView2 data folder. Also the removal of the copies earlier cleanup runs left behind.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/context.hpp"
#include "os/io_error.hpp"

namespace zarvo {

// A copy of the setup in the temp folder, named after the process that made it, runs
// the cleanup when the setup executable itself is among the files to remove.
inline constexpr std::string_view kCleanupCopyPrefix = "Zarvo-Cleanup-";
inline constexpr std::string_view kCleanupCopySuffix = ".exe";
// The window run's WebView2 data folder: this prefix and the process id, in the temp folder.
inline constexpr std::string_view kWebViewDirPrefix = "Zarvo-Setup-WebView-";

// The waits and retries of a cleanup run.
struct CleanupTimings {
    std::chrono::milliseconds wait_limit{std::chrono::hours(24)};
    std::chrono::milliseconds wait_interval{150};
    std::chrono::milliseconds uninstaller_retry_for{std::chrono::seconds(10)};
    std::chrono::milliseconds webview_retry_for{std::chrono::seconds(15)};
    std::chrono::milliseconds retry_interval{250};
};

// "--finish", "--wait-pid" and `pid`, then "--dir" and "--webview" with their folders
// when given.
std::vector<std::string> cleanup_arguments(std::uint32_t pid, std::optional<std::string_view> install_dir,
                                           std::optional<std::string_view> webview_dir);
// The cleanup copy's file name for the setup process `pid`.
std::string cleanup_copy_name(std::uint32_t pid);

// Starts the cleanup run for this process and returns at once. With an install folder
// the run is a copy of `setup_exe` in `temp_dir` (the original may be the uninstall.exe
// to delete); else `setup_exe` itself.
IoResult<> spawn_cleanup(std::string_view temp_dir, std::string_view setup_exe,
                         std::optional<std::string_view> install_dir, std::optional<std::string_view> webview_dir);

// Deletes the cleanup copies in `temp_dir` that are no longer running. Never fails.
void remove_stale_cleanup_copies(std::string_view temp_dir);

// True when `webview_dir` is a window run's data folder directly inside `temp_dir`:
// the only kind of folder a cleanup run removes with its contents.
bool is_webview_data_dir(std::string_view temp_dir, std::string_view webview_dir);

// The cleanup run: waits for process `pid`, clears `dir` unless it holds an install
// again, removes the WebView2 data folder and the stale copies. Always 0.
int run_cleanup(const SetupContext& ctx, std::uint32_t pid, const std::optional<std::string>& dir,
                const std::optional<std::string>& webview);
int run_cleanup(const SetupContext& ctx, std::uint32_t pid, const std::optional<std::string>& dir,
                const std::optional<std::string>& webview, const CleanupTimings& timings);

}  // namespace zarvo
