#pragma once
// Making sure the WebView2 runtime is there before the setup window: when it is missing,
// the user is asked, Microsoft's bootstrapper is downloaded into the temp folder, its
// signature is checked, it runs, it is deleted, and the runtime is looked for again.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/context.hpp"

namespace zarvo {

// Answers true when the run must stop: the runtime stays unavailable and the user has
// been told (exit code 11); false when the window run may go on. Main thread only,
// before any window exists.
bool ensure_webview2(const SetupContext& ctx);
// The same for the setup process `pid`, whose id the downloaded file's name carries.
bool ensure_webview2(const SetupContext& ctx, std::uint32_t pid);

// The failure box: "native.webviewFailed" in `language` with `detail` in its place.
void show_webview_failure(std::string_view title, std::string_view language, std::string_view detail);

// A process's exit status as it is shown: "exit code: " and the code in decimal, or in
// lower-case hexadecimal after "0x" when its highest bit is set.
std::string exit_status_text(std::uint32_t code);

}  // namespace zarvo
