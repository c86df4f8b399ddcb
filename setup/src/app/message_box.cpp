/*
 * Shows the setup's native boxes with their texts made displayable, and fills the "{detail}"
 * placeholder of a box text.
 */
#include "app/message_box.hpp"

#include "os/dialog.hpp"
#include "os/text.hpp"

namespace zarvo {

int message_box(std::string_view title, std::string_view text, std::uint32_t flags) {
    // Details may carry paths with unpaired surrogates; the user sees U+FFFD instead.
    return os::message_box(text::lossy(title), text::lossy(text), flags);
}

std::string fill_detail_placeholder(std::string_view templ, std::string_view detail) {
    constexpr std::string_view placeholder = "{detail}";
    std::string out;
    out.reserve(templ.size() + detail.size());
    std::size_t from = 0;
    // Each search starts in `templ` just past the last placeholder found, so copied text is never
    // searched again; "a{detail}b{detail}" with "x" gives "axbx".
    for (std::size_t at = templ.find(placeholder); at != std::string_view::npos;
         at = templ.find(placeholder, from)) {
        out.append(templ, from, at - from);
        out += detail;
        from = at + placeholder.size();
    }
    out.append(templ, from);
    return out;
}

}  // namespace zarvo
