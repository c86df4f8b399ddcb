#pragma once
// The setup's native message boxes: shown before the window exists or without one.
#include <cstdint>
#include <string>
#include <string_view>

namespace zarvo {

// The two flag combinations the setup uses, and the button ids it looks at.
inline constexpr std::uint32_t kBoxError = 0x10;     // error icon, OK button
inline constexpr std::uint32_t kBoxQuestion = 0x24;  // question icon, Yes and No buttons
inline constexpr int kButtonOk = 1;
inline constexpr int kButtonYes = 6;
inline constexpr int kButtonNo = 7;

// Shows a modal box without an owner window and waits for it to be closed. Returns the
// button id, 0 when the box could not be shown (no caller treats that as a failure).
int message_box(std::string_view title, std::string_view text, std::uint32_t flags);

// `templ` with every "{detail}" replaced by `detail`, left to right and in one pass, so a
// detail that itself holds "{detail}" is inserted as it is.
std::string fill_detail_placeholder(std::string_view templ, std::string_view detail);

}  // namespace zarvo
