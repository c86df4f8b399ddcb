/*
 * Turns window settings into Win32 frame styles, an outer screen rectangle and an icon handle. The
 * result of frame_style is meant to be handed to outer_rect, because AdjustWindowRectExForDpi
 * grows the inner size by the frame those exact styles draw. icon_from_rgba stands apart and
 * shares no state with the other two.
 */
#include "shell/webview2/window_frame.hpp"

#include <cmath>
#include <cstring>
#include <vector>

namespace zarvo::shell::webview2 {

FrameStyle frame_style(const WindowSettings& settings) {
    FrameStyle frame;
    frame.style = WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX;
    // WS_OVERLAPPED is zero, so a decorated window differs from the bare popup by WS_CAPTION and
    // by not having WS_POPUP.
    frame.style |= settings.decorations ? WS_OVERLAPPED | WS_CAPTION : WS_POPUP;
    if (settings.resizable) frame.style |= WS_THICKFRAME;
    if (settings.maximizable) frame.style |= WS_MAXIMIZEBOX;
    frame.ex_style = WS_EX_APPWINDOW;
    return frame;
}

RECT outer_rect(const WindowSettings& settings, const FrameStyle& frame, UINT dpi, const RECT& work_area) {
    // A dpi of zero is taken as 96, giving a scale of 1; at 144 dpi an inner width of 800 becomes
    // lround(800 * 1.5) = 1200 pixels.
    const double scale = dpi == 0 ? 1.0 : dpi / 96.0;
    RECT rect{0, 0, static_cast<LONG>(std::lround(settings.inner_width * scale)),
              static_cast<LONG>(std::lround(settings.inner_height * scale))};
    // The rectangle grows outward from a client origin of (0,0), so left and top go negative; only
    // the width and height are kept.
    AdjustWindowRectExForDpi(&rect, frame.style, FALSE, frame.ex_style, dpi == 0 ? 96 : dpi);
    const LONG width = rect.right - rect.left;
    const LONG height = rect.bottom - rect.top;
    LONG left = work_area.left;
    LONG top = work_area.top;
    if (settings.centered) {
        // The spare room is halved in integers. A window larger than the work area gets a negative
        // offset. Example: a work area 1920 wide and a window 1216 wide give left += 352.
        left += ((work_area.right - work_area.left) - width) / 2;
        top += ((work_area.bottom - work_area.top) - height) / 2;
    }
    return RECT{left, top, left + width, top + height};
}

HICON icon_from_rgba(const RgbaImage& image) {
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    // Rejects empty images and any buffer that is not exactly four bytes per pixel; the pixel
    // count is multiplied in size_t.
    if (image.width == 0 || image.height == 0 || image.pixels.size() != count * 4) return nullptr;

    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = static_cast<LONG>(image.width);
    header.bV5Height = -static_cast<LONG>(image.height);  // rows top-down
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    // With these masks each 32-bit pixel lies in memory as blue, green, red, alpha, which is why
    // the copy below swaps the first and third bytes.
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;

    void* bits = nullptr;
    const HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits,
                                      nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!colour) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* in = &image.pixels[i * 4];
        out[i * 4 + 0] = in[2];
        out[i * 4 + 1] = in[1];
        out[i * 4 + 2] = in[0];
        out[i * 4 + 3] = in[3];
    }
    // The alpha channel decides; the mask only has to exist.
    const std::vector<std::uint8_t> mask_bits(((image.width + 15) / 16) * 2 * image.height, 0);
    // A monochrome bitmap's rows are padded to 16 bits, hence two bytes per 16 pixels or part of
    // them: width 20 gives 4 bytes a row.
    HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, mask_bits.data());
    HICON icon = nullptr;
    if (mask) {
        ICONINFO info{};
        info.fIcon = TRUE;
        info.hbmColor = colour;
        info.hbmMask = mask;
        icon = CreateIconIndirect(&info);
        // CreateIconIndirect makes its own copies of both bitmaps, so they are deleted here
        // whether or not the icon was made.
        DeleteObject(mask);
    }
    DeleteObject(colour);
    return icon;
}

}  // namespace zarvo::shell::webview2
