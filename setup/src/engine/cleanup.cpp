#include "engine/cleanup.hpp"

#include <thread>

#include "engine/manifest.hpp"
#include "engine/paths.hpp"
#include "engine/plan.hpp"
#include "os/env.hpp"
#include "os/fs.hpp"
#include "os/process.hpp"
#include "os/text.hpp"

namespace zarvo {
namespace {

using Clock = std::chrono::steady_clock;

// Creates a folder and every missing folder above it.
IoResult<> create_dir_all(std::string_view path) {
    if (os::is_dir(path)) return {};
    if (std::optional<std::string> up = os::parent(path); up && *up != path) {
        if (auto made = create_dir_all(*up); !made) return made;
    }
    auto made = os::create_dir(path);
    // Someone else may have made it meanwhile; only a folder there will do.
    if (!made && os::is_dir(path)) return {};
    return made;
}

// Waits until the process has ended, cannot be opened, or the limit has passed.
void wait_for_exit(std::uint32_t pid, const CleanupTimings& timings) {
    const auto deadline = Clock::now() + timings.wait_limit;
    while (os::process_running(pid) && Clock::now() < deadline) std::this_thread::sleep_for(timings.wait_interval);
}

// Repeats `remove` until `path` is gone, the removal succeeds or the time is up. A file
// the ending setup still holds for a moment is usually free again a little later.
template <class Remove>
void remove_with_retries(const std::string& path, Remove remove, std::chrono::milliseconds retry_for,
                         std::chrono::milliseconds interval) {
    const auto deadline = Clock::now() + retry_for;
    while (os::path_exists_no_follow(path)) {
        if (remove(path)) return;
        if (Clock::now() >= deadline) return;
        std::this_thread::sleep_for(interval);
    }
}

// Deletes uninstall.exe and then the folder, but only while the folder is empty, so
// the user's own files keep it. A folder that holds a manifest again has received a
// new install meanwhile and is not touched at all.
void clear_install_dir(const std::string& dir, const CleanupTimings& timings) {
    if (os::path_exists_no_follow(os::join(dir, kManifestFileName))) return;
    remove_with_retries(
        os::join(dir, kUninstallerName),
        [](const std::string& p) { return os::remove_file(p, os::ReadOnly::clear).has_value(); },
        timings.uninstaller_retry_for, timings.retry_interval);
    static_cast<void>(os::remove_dir(dir));
}

void remove_webview_dir(const SetupContext& ctx, const std::string& dir, const CleanupTimings& timings) {
    if (!is_webview_data_dir(ctx.temp_dir, dir)) return;
    remove_with_retries(
        dir, [](const std::string& p) { return os::remove_tree(p, os::ReadOnly::clear).has_value(); },
        timings.webview_retry_for, timings.retry_interval);
}

std::string_view trim_trailing_separators(std::string_view path) {
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
    return path;
}

}  // namespace

std::vector<std::string> cleanup_arguments(std::uint32_t pid, std::optional<std::string_view> install_dir,
                                           std::optional<std::string_view> webview_dir) {
    std::vector<std::string> args{"--finish", "--wait-pid", std::to_string(pid)};
    if (install_dir) {
        args.emplace_back("--dir");
        args.emplace_back(*install_dir);
    }
    if (webview_dir) {
        args.emplace_back("--webview");
        args.emplace_back(*webview_dir);
    }
    return args;
}

std::string cleanup_copy_name(std::uint32_t pid) {
    return std::string(kCleanupCopyPrefix) + std::to_string(pid) + std::string(kCleanupCopySuffix);
}

IoResult<> spawn_cleanup(std::string_view temp_dir, std::string_view setup_exe,
                         std::optional<std::string_view> install_dir, std::optional<std::string_view> webview_dir) {
    const std::uint32_t own_pid = os::current_process_id();
    std::string program(setup_exe);
    if (install_dir) {
        // The setup may be the very uninstall.exe the run is to delete, and a running
        // image cannot be deleted: the run goes from a copy outside the folder.
        if (auto made = create_dir_all(temp_dir); !made) return made;
        program = os::join(temp_dir, cleanup_copy_name(own_pid));
        if (auto copied = os::copy_file(setup_exe, program); !copied) return copied;
    }
    auto started = os::start_process(program, cleanup_arguments(own_pid, install_dir, webview_dir));
    if (!started) return io_fail(std::move(started.error()));
    // The Process goes out of scope here: its handle is closed and the run goes on alone.
    return {};
}

void remove_stale_cleanup_copies(std::string_view temp_dir) {
    auto entries = os::list_dir(temp_dir);
    if (!entries) return;
    for (const os::DirEntry& entry : *entries) {
        const std::string name = text::lossy(entry.name);
        if (!name.starts_with(kCleanupCopyPrefix) || !name.ends_with(kCleanupCopySuffix)) continue;
        // A copy that still runs cleans up for its setup and stays until the next time.
        static_cast<void>(os::remove_file(os::join(temp_dir, entry.name), os::ReadOnly::clear));
    }
}

bool is_webview_data_dir(std::string_view temp_dir, std::string_view webview_dir) {
    const std::string_view path = trim_trailing_separators(webview_dir);
    const std::string_view name = os::file_name(path);
    if (!name.starts_with(kWebViewDirPrefix)) return false;
    const std::optional<std::string> parent = os::parent(path);
    return parent && same_path(*parent, temp_dir);
}

int run_cleanup(const SetupContext& ctx, std::uint32_t pid, const std::optional<std::string>& dir,
                const std::optional<std::string>& webview) {
    return run_cleanup(ctx, pid, dir, webview, CleanupTimings{});
}

int run_cleanup(const SetupContext& ctx, std::uint32_t pid, const std::optional<std::string>& dir,
                const std::optional<std::string>& webview, const CleanupTimings& timings) {
    wait_for_exit(pid, timings);
    if (dir) clear_install_dir(*dir, timings);
    if (webview) remove_webview_dir(ctx, *webview, timings);
    // On Windows this run's own copy is among them and stays: a running image cannot be
    // deleted, so the next run removes it.
    remove_stale_cleanup_copies(ctx.temp_dir);
    return 0;
}

}  // namespace zarvo
