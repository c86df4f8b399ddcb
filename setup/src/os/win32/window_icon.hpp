#pragma once
// The conversion behind load_default_window_icon, for any icon handle.
#include <windows.h>

#include <optional>

#include "os/window_icon.hpp"

namespace zarvo::os::win32 {

// The pixels of `icon` as RGBA, rows top-down. Where the colour bitmap carries no alpha
// at all (every alpha byte zero), the mask gives it: opaque where the mask is clear.
// Absent for a monochrome icon (no colour bitmap) or when a bitmap cannot be read. The
// icon stays the caller's.
std::optional<IconPixels> icon_pixels(HICON icon);

}  // namespace zarvo::os::win32
