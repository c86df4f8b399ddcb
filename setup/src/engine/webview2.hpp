#pragma once
// Whether the WebView2 runtime that renders the setup window is installed, as its
// updater records it: the version value "pv" of the runtime's client key, looked for in
// the machine's 32-bit branch, the machine's own branch and the current user's hive.
#include <optional>
#include <string_view>

namespace zarvo {

// True when one of the three client keys holds a usable version. No failure leaves it:
// a key that cannot be opened or read counts as one without a version.
bool webview2_runtime_present();

// A version text is usable when it is present, not empty and not "0.0.0.0" (what an
// uninstalled runtime leaves behind); it is not parsed any further.
bool is_usable_runtime_version(std::optional<std::string_view> version);

}  // namespace zarvo
