#pragma once
// Types shared by the whole engine: the run's context, progress and cancellation.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "os/registry.hpp"

namespace zarvo {

// The folders and services of one run; built once, never changed afterwards.
struct SetupContext {
    std::string local_app_data;
    std::string roaming_app_data;
    std::string programs_dir;
    std::string desktop_dir;
    std::string temp_dir;
    std::optional<std::string> sandbox_root;
    std::shared_ptr<RegistryBackend> registry;
};

// Set means: stop at the next check and roll back.
using CancelFlag = std::atomic<bool>;

enum class Stage : std::uint8_t { verify, extract, uninstaller, files, shortcuts, registry, finish };

constexpr std::string_view stage_name(Stage s) {
    switch (s) {
        case Stage::verify: return "verify";
        case Stage::extract: return "extract";
        case Stage::uninstaller: return "uninstaller";
        case Stage::files: return "files";
        case Stage::shortcuts: return "shortcuts";
        case Stage::registry: return "registry";
        case Stage::finish: return "finish";
    }
    return "finish";
}

// Receives the overall fraction (0 to 1) and the stage of an install.
using ProgressSink = std::function<void(float overall, Stage stage)>;

inline constexpr std::string_view kProductName = "Zarvo";
inline constexpr std::string_view kVersion = "1.0.1";

}  // namespace zarvo
