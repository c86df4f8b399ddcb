#pragma once
// The default window icon: the program's own icon at the system's large-icon size, as
// RGBA pixels for the window shell.
#include <cstdint>
#include <optional>
#include <vector>

namespace zarvo::os {

struct IconPixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // rows top-down, red-green-blue-alpha
};

// Absent when the icon cannot be loaded or converted; the failure is not reported.
std::optional<IconPixels> load_default_window_icon();

}  // namespace zarvo::os
