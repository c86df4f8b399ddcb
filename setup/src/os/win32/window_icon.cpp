/*
 * Turns an icon into RGBA pixels for the window shell. load_default_window_icon loads the
 * program's icon group at the system's large-icon size and passes it to icon_pixels, which takes
 * the icon's colour and mask bitmaps from GetIconInfo. read_bgra reads each bitmap as 32-bit
 * top-down rows, and icon_pixels then fills in alpha from the mask when the colour bitmap has none
 * and swaps blue and red. The loaded icon is destroyed once its pixels have been copied out.
 */
#include "os/win32/window_icon.hpp"

#include <algorithm>
#include <utility>

namespace zarvo::os {
namespace win32 {
namespace {

// The icon group the program's resources give its windows.
constexpr WORD kIconGroup = 32512;

// GetIconInfo hands back bitmaps that the caller must delete; this guard deletes them on every
// return path, including the monochrome one.
struct GdiObject {
    HGDIOBJ handle = nullptr;
    ~GdiObject() {
        if (handle) DeleteObject(handle);
    }
};

// A bitmap's pixels as 32-bit blue-green-red-alpha, rows top-down.
std::optional<std::vector<std::uint8_t>> read_bgra(HBITMAP bitmap, LONG& width, LONG& height) {
    // A negative biHeight asks GetDIBits for top-down rows; a 32 by 32 bitmap fills 32 * 32 * 4 =
    // 4096 bytes. The screen DC is only borrowed for the call, and a partial copy counts as
    // failure.
    BITMAP info{};
    if (GetObjectW(bitmap, sizeof info, &info) == 0 || info.bmWidth <= 0 || info.bmHeight <= 0) return std::nullopt;
    width = info.bmWidth;
    height = info.bmHeight;
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof header.bmiHeader;
    header.bmiHeader.biWidth = width;
    header.bmiHeader.biHeight = -height;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    const HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), pixels.data(), &header, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (rows != height) return std::nullopt;
    return pixels;
}

}  // namespace

std::optional<IconPixels> icon_pixels(HICON icon) {
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info)) return std::nullopt;
    GdiObject colour_owner{info.hbmColor};
    GdiObject mask_owner{info.hbmMask};
    if (!info.hbmColor) return std::nullopt;  // a monochrome icon

    LONG width = 0, height = 0;
    auto pixels = read_bgra(info.hbmColor, width, height);
    if (!pixels) return std::nullopt;

    bool has_alpha = false;
    // Alpha is byte 3 of each pixel; a single nonzero byte anywhere is enough to keep the colour
    // bitmap's own alpha.
    for (std::size_t i = 3; i < pixels->size(); i += 4) has_alpha |= (*pixels)[i] != 0;
    if (!has_alpha) {
        LONG mask_width = 0, mask_height = 0;
        auto mask = info.hbmMask ? read_bgra(info.hbmMask, mask_width, mask_height) : std::nullopt;
        if (!mask) return std::nullopt;
        // The min keeps the loop inside both buffers if the two bitmaps differ in size. A mask
        // pixel whose first byte is 0 is clear, so that pixel becomes fully opaque (255); any
        // other value makes it fully transparent.
        const std::size_t both = std::min(pixels->size(), mask->size()) / 4;
        for (std::size_t p = 0; p < both; ++p) (*pixels)[p * 4 + 3] = (*mask)[p * 4] == 0 ? 255 : 0;
    }
    // Swapping bytes 0 and 2 of each pixel turns blue-green-red-alpha into red-green-blue-alpha.
    for (std::size_t p = 0; p + 3 < pixels->size(); p += 4) std::swap((*pixels)[p], (*pixels)[p + 2]);

    IconPixels out;
    out.width = static_cast<std::uint32_t>(width);
    out.height = static_cast<std::uint32_t>(height);
    out.rgba = std::move(*pixels);
    return out;
}

}  // namespace win32

std::optional<IconPixels> load_default_window_icon() {
    int width = GetSystemMetrics(SM_CXICON);
    int height = GetSystemMetrics(SM_CYICON);
    // A metric of zero, which GetSystemMetrics returns on failure, falls back to 32.
    if (width < 1) width = 32;
    if (height < 1) height = 32;
    const HMODULE self = GetModuleHandleW(nullptr);
    if (!self) return std::nullopt;
    const HICON icon = static_cast<HICON>(
        LoadImageW(self, MAKEINTRESOURCEW(win32::kIconGroup), IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
    if (!icon) return std::nullopt;
    auto pixels = win32::icon_pixels(icon);
    // The pixels are already copied out of the bitmaps, so the icon can be destroyed before they
    // are returned.
    DestroyIcon(icon);
    return pixels;
}

}  // namespace zarvo::os
