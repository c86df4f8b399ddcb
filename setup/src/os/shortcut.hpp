#pragma once
// Shell links (.lnk files). Windows writes and reads them through the shell's link
// object; the twin keeps the same properties in a small text file:
//   [zarvo-shortcut]
//   target=C:\...\Zarvo.exe
//   workdir=C:\...
//   icon=C:\...\Zarvo.exe
//   aumid=app.zarvo.desktop
#include <optional>
#include <string>
#include <string_view>

#include "os/io_error.hpp"

namespace zarvo::os {

struct ShortcutInfo {
    std::string target;     // stored as written, environment references not expanded
    std::string arguments;
    std::string workdir;
    std::string icon;  // the file that holds the icon
    int icon_index = 0;
    std::string app_user_model_id;  // empty when the link stores none
};

// Writes a link at `link` (replacing a file there) to `target`, started in `workdir`,
// showing the first icon of `target`, with the application user-model id `aumid`.
// No arguments, description, hot key or show command. A failed COM call carries its
// HRESULT as the OS code.
IoResult<> write_shortcut(std::string_view link, std::string_view target, std::string_view workdir,
                          std::string_view aumid);

// The properties of the link file at `link`; absent when it cannot be read as a link.
// The target is read into a buffer of 520 UTF-16 units; the other properties are read
// only as far as the platform keeps them (empty otherwise). A target with letters beyond
// the ANSI code page reads back whole under Wine too, from the link's item ID list
// (which names the target itself, any environment reference in it expanded).
std::optional<ShortcutInfo> read_shortcut(std::string_view link);

}  // namespace zarvo::os
