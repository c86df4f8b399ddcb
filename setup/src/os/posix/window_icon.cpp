#include "os/window_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

// The twin has no executable resources; it carries the program's 32-pixel icon image
// (the large-icon size at 100 % scaling) and decodes it here.
extern "C" const unsigned char zarvo_res_window_icon_png[], zarvo_res_window_icon_png_end[];

namespace zarvo::os {

std::optional<IconPixels> load_default_window_icon() {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return std::nullopt;
    const auto size = static_cast<gsize>(zarvo_res_window_icon_png_end - zarvo_res_window_icon_png);
    const bool written = gdk_pixbuf_loader_write(loader, zarvo_res_window_icon_png, size, nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* decoded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // Four 8-bit channels whatever the file holds; a picture without alpha is opaque.
    GdkPixbuf* rgba = decoded && gdk_pixbuf_get_bits_per_sample(decoded) == 8
                          ? gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0)
                          : nullptr;
    g_object_unref(loader);
    if (!rgba) return std::nullopt;

    IconPixels icon;
    icon.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
    icon.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
    icon.rgba.resize(static_cast<std::size_t>(icon.width) * icon.height * 4);
    for (std::uint32_t y = 0; y < icon.height; ++y) {
        std::memcpy(icon.rgba.data() + static_cast<std::size_t>(y) * icon.width * 4,
                    pixels + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(icon.width) * 4);
    }
    g_object_unref(rgba);
    return icon;
}

}  // namespace zarvo::os
