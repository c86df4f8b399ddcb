#pragma once
// The JSON reader behind `read_manifest`. Its messages keep one fixed wording (for
// example "missing field `shortcuts` at line 20 column 1"), since they reach the user as
// the detail of a failed uninstall; lines count from 1, columns count bytes in the line.
#include <expected>
#include <string>
#include <string_view>

#include "engine/manifest.hpp"

namespace zarvo {

// Parses one manifest record from JSON text (object or array form); the error is the
// full message, position included. Nothing beyond the JSON shape is checked here.
std::expected<Manifest, std::string> parse_manifest_json(std::string_view bytes);

}  // namespace zarvo
