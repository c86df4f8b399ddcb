// The default window icon: an icon's pixels as RGBA, with its alpha kept or taken from
// the mask, and the program's own icon at the system's large-icon size. This program is
// linked with the setup's resources, so icon 32512 is its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "os/win32/window_icon.hpp"

namespace zarvo {
namespace {

// Owns an icon made in the test.
struct Icon {
    HICON handle = nullptr;
    ~Icon() {
        if (handle) DestroyIcon(handle);
    }
};

// A 32-bit top-down colour bitmap of blue-green-red-alpha pixels.
HBITMAP colour_bitmap(int width, int height, const std::vector<std::uint8_t>& bgra) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap) std::memcpy(bits, bgra.data(), bgra.size());
    return bitmap;
}

// A monochrome mask: one bit per pixel, rows padded to 16 bits, a set bit is transparent.
HBITMAP mask_bitmap(int width, int height, const std::vector<bool>& transparent) {
    const int stride = ((width + 15) / 16) * 2;
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(stride) * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (transparent[static_cast<std::size_t>(y * width + x)]) bits[y * stride + x / 8] |= 0x80 >> (x % 8);
        }
    }
    return CreateBitmap(width, height, 1, 1, bits.data());
}

HICON make_icon(HBITMAP colour, HBITMAP mask) {
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON icon = CreateIconIndirect(&info);
    if (colour) DeleteObject(colour);
    if (mask) DeleteObject(mask);
    return icon;
}

constexpr int kSide = 4;

TEST(IconPixels, ColourWithAlphaKeepsItsAlpha) {
    // Each pixel distinct; alpha runs from 0 to 255, some pixels fully transparent.
    std::vector<std::uint8_t> bgra;
    for (int p = 0; p < kSide * kSide; ++p) {
        bgra.push_back(static_cast<std::uint8_t>(p));            // blue
        bgra.push_back(static_cast<std::uint8_t>(100 + p));      // green
        bgra.push_back(static_cast<std::uint8_t>(200 + p));      // red
        bgra.push_back(static_cast<std::uint8_t>(p * 17));       // alpha
    }
    // A mask that says "opaque" everywhere must not override the alpha channel.
    Icon icon{make_icon(colour_bitmap(kSide, kSide, bgra), mask_bitmap(kSide, kSide, std::vector<bool>(16, false)))};
    ASSERT_NE(icon.handle, nullptr);

    const auto pixels = os::win32::icon_pixels(icon.handle);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->width, static_cast<std::uint32_t>(kSide));
    EXPECT_EQ(pixels->height, static_cast<std::uint32_t>(kSide));
    ASSERT_EQ(pixels->rgba.size(), bgra.size());
    for (int p = 0; p < kSide * kSide; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(pixels->rgba[p * 4 + 0], 200 + p);  // red first
        EXPECT_EQ(pixels->rgba[p * 4 + 1], 100 + p);
        EXPECT_EQ(pixels->rgba[p * 4 + 2], p);
        EXPECT_EQ(pixels->rgba[p * 4 + 3], p * 17);
    }
}

TEST(IconPixels, ColourWithoutAlphaTakesItFromTheMask) {
    std::vector<std::uint8_t> bgra;
    std::vector<bool> transparent;
    for (int p = 0; p < kSide * kSide; ++p) {
        bgra.insert(bgra.end(), {10, 20, 30, 0});
        transparent.push_back(p % 3 == 0 || p == 7);  // rows top-down: pixel 7 is row 1
    }
    Icon icon{make_icon(colour_bitmap(kSide, kSide, bgra), mask_bitmap(kSide, kSide, transparent))};
    ASSERT_NE(icon.handle, nullptr);

    const auto pixels = os::win32::icon_pixels(icon.handle);
    ASSERT_TRUE(pixels);
    ASSERT_EQ(pixels->rgba.size(), bgra.size());
    for (int p = 0; p < kSide * kSide; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(pixels->rgba[p * 4 + 0], 30);
        EXPECT_EQ(pixels->rgba[p * 4 + 1], 20);
        EXPECT_EQ(pixels->rgba[p * 4 + 2], 10);
        EXPECT_EQ(pixels->rgba[p * 4 + 3], transparent[static_cast<std::size_t>(p)] ? 0 : 255);
    }
}

TEST(IconPixels, MonochromeIconAndNoIconGiveNothing) {
    // A monochrome icon has only a mask of twice the height: AND bits over XOR bits.
    std::vector<bool> bits(kSide * kSide * 2, false);
    Icon icon{make_icon(nullptr, mask_bitmap(kSide, kSide * 2, bits))};
    ASSERT_NE(icon.handle, nullptr);
    EXPECT_FALSE(os::win32::icon_pixels(icon.handle));
    EXPECT_FALSE(os::win32::icon_pixels(nullptr));
}

TEST(DefaultWindowIcon, IsTheProgramsIconAtTheLargeIconSize) {
    const auto icon = os::load_default_window_icon();
    ASSERT_TRUE(icon) << "icon 32512 did not load";
    const int width = GetSystemMetrics(SM_CXICON), height = GetSystemMetrics(SM_CYICON);
    EXPECT_EQ(icon->width, static_cast<std::uint32_t>(width < 1 ? 32 : width));
    EXPECT_EQ(icon->height, static_cast<std::uint32_t>(height < 1 ? 32 : height));
    if (GetDpiForSystem() == 96) EXPECT_EQ(icon->width, 32u) << "at 100 % scaling";
    ASSERT_EQ(icon->rgba.size(), static_cast<std::size_t>(icon->width) * icon->height * 4);
    // The picture is drawn on a transparent ground: both opaque and clear pixels exist.
    bool opaque = false, clear = false;
    for (std::size_t p = 3; p < icon->rgba.size(); p += 4) {
        opaque |= icon->rgba[p] == 255;
        clear |= icon->rgba[p] == 0;
    }
    EXPECT_TRUE(opaque);
    EXPECT_TRUE(clear);
}

}  // namespace
}  // namespace zarvo
