#pragma once
// The native frame of a web-view window: its styles from the settings, where it goes on
// the monitor, and its icon.
#include <windows.h>

#include "shell/shell.hpp"

namespace zarvo::shell::webview2 {

struct FrameStyle {
    DWORD style = 0;
    DWORD ex_style = 0;
};

// Without decorations the window is a bare popup; it keeps its system menu and minimize
// box so that the taskbar can minimize, restore and close it.
FrameStyle frame_style(const WindowSettings& settings);

// The window's outer rectangle: an inner size in logical units, scaled for `dpi`, grown
// by the frame, and centred on `work_area` (or at its top-left corner).
RECT outer_rect(const WindowSettings& settings, const FrameStyle& frame, UINT dpi, const RECT& work_area);

// A window icon made from RGBA pixels; null when it cannot be made. The caller owns it.
HICON icon_from_rgba(const RgbaImage& image);

}  // namespace zarvo::shell::webview2
