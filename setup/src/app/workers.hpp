#pragma once
// The worker threads of `start_install` and `start_uninstall`: each runs one engine
// transaction off the main thread, clears `busy` once the engine has returned and then
// sends exactly one final message on the page's channel.
#include <cstddef>
#include <memory>
#include <string>

#include "engine/context.hpp"
#include "shell/shell.hpp"

namespace zarvo {

// Workers run on threads of their own with this stack.
inline constexpr std::size_t kWorkerStackBytes = 2 * 1024 * 1024;

struct InstallJob {
    shell::App* app = nullptr;
    std::shared_ptr<shell::Channel> channel;
    std::string dir;
    bool desktop = false;
    bool autostart = false;
    // The language current when the install was started.
    std::string language;
};

struct UninstallJob {
    shell::App* app = nullptr;
    std::shared_ptr<shell::Channel> channel;
    bool delete_data = false;
};

// The window run's progress sink: every report becomes one "progress" message on the
// channel; a message that cannot be sent is dropped and the install goes on.
ProgressSink channel_progress_sink(std::shared_ptr<shell::Channel> channel);

void install_worker(InstallJob job);
void uninstall_worker(UninstallJob job);

}  // namespace zarvo
