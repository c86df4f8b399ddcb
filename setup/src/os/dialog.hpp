#pragma once
// Native message boxes shown before or without the setup window.
#include <cstdint>
#include <string_view>

namespace zarvo::os {

// Shows a modal message box without an owner window (MessageBoxW) and returns the id of
// the button that closed it, or 0 when the box could not be shown. On the twin the title
// and text go to standard error and the answer is OK, or No for a Yes/No question, so
// that a run without a display never waits for a user.
int message_box(std::string_view title, std::string_view text, std::uint32_t flags);

}  // namespace zarvo::os
