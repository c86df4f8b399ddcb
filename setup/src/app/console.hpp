#pragma once
// The one console line that ends a run without a window: success on standard output,
// failure on standard error, always in the Windows display language's texts.
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/errors.hpp"
#include "engine/i18n.hpp"

namespace zarvo {

// Writes the text of `key` in `language`, with the placeholders filled in the given
// order, as one line on standard output.
void say(std::string_view language, std::string_view key, std::initializer_list<Placeholder> values = {});

// The line that tells the user about `error` in `language`.
std::string error_line(std::string_view language, const SetupError& error);

// Writes the error's line on standard error and returns the error's exit code.
int report_error(std::string_view language, const SetupError& error);

// The failure reported when the engine ends in an unexpected fault: the io error of the
// step "internal" with the detail "internal error".
SetupError internal_error();

}  // namespace zarvo
