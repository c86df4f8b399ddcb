#pragma once
// The window shell's configuration: the generated application context the window run
// builds its shell application from, and the embedded page.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace zarvo {

// The policy sent with every file of the page. The page's calls reach native code by
// message passing only, so no fetch endpoint exists and `connect-src` allows nothing.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src 'none'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self'";

// The one window label the page's drag grant applies to, and the grant.
inline constexpr std::string_view kSetupWindowLabel = "setup";
inline constexpr std::string_view kDragPermission = "start_dragging";

// Builds the context: product and package information, the policy, the one capability,
// the asset table and the default window icon. Runs on the context thread of the window
// run; a version text that does not parse is fatal (it is a constant and always parses).
shell::Context generate_context();

// The embedded page: every key of the table, in its order, and one file by its exact
// key ("/index.html"), decompressed. Absent for any other key.
std::span<const std::string_view> page_asset_keys();
std::optional<std::string> page_asset(std::string_view key);

// Parses "major.minor.patch" with an optional "-pre" and "+build" part; absent when the
// text is not a version.
std::optional<shell::SemVer> parse_semver(std::string_view text);

}  // namespace zarvo
