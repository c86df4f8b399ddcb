/*
 * Shows a modal, ownerless message box from UTF-8 title and text, answering MessageBoxW's result:
 * the pressed button's id, or 0 on failure.
 */
#include "os/dialog.hpp"

#include <windows.h>

#include <string>

#include "os/text.hpp"

namespace zarvo::os {

int message_box(std::string_view title, std::string_view text, std::uint32_t flags) {
    const std::u16string wide_title = text::to_utf16(title);
    const std::u16string wide_text = text::to_utf16(text);
    return MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(wide_text.c_str()),
                       reinterpret_cast<const wchar_t*>(wide_title.c_str()), flags);
}

}  // namespace zarvo::os
