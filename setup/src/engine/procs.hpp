#pragma once
// Running copies of the application: processes whose image is `Zarvo.exe`, anywhere on
// the machine or started from one install folder. Nothing here fails: a process that
// cannot be inspected is simply missing from the answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/context.hpp"

namespace zarvo {

inline constexpr std::string_view kAppExeName = "Zarvo.exe";

// One running copy. The list it comes in may be stale by the time it is read.
struct ProcessInfo {
    std::string exe;  // full image path in Win32 form
    std::uint32_t pid = 0;
    bool operator==(const ProcessInfo&) const = default;
};

// True for the image name of the application: "Zarvo.exe" in any ASCII letter case,
// nothing added or changed (letters outside ASCII compare exactly).
bool is_app_image_name(std::string_view name);

// Every running copy whose image path can be read, in the system's snapshot order; with
// a sandbox root in the context only those inside it.
std::vector<ProcessInfo> list_processes(const SetupContext& ctx);
// The copies started from `dir` (their image is that folder's Zarvo.exe).
std::vector<ProcessInfo> find_running_in(const SetupContext& ctx, std::string_view dir);
// find_running_in for a folder, else every running copy.
std::vector<ProcessInfo> find_running(const SetupContext& ctx, std::optional<std::string_view> dir);

}  // namespace zarvo
