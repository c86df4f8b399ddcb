#pragma once
// The system's folder picker.
#include <optional>
#include <string>
#include <string_view>

namespace zarvo::os {

// Shows the folder picker modal to `owner` (the native window: an HWND on Windows, a
// GtkWindow* on the twin; null for none), titled `title` and opened at `initial` when
// given, and waits for the user. The chosen folder's path (WTF-8); absent when the user
// cancels or any step fails.
//
// Windows: the common item dialog in folder mode, on the calling thread in a
// single-threaded apartment of its own; a thread already in another apartment mode
// gets no dialog. Twin: GTK's folder chooser, run on the thread that owns GTK's main
// context (the window's main thread) while the caller waits.
std::optional<std::string> pick_folder(void* owner, std::string_view title, std::optional<std::string_view> initial);

}  // namespace zarvo::os
