#pragma once
// The payload linked into this executable at build time.
#include <string>

#include "engine/payload.hpp"

namespace zarvo {

// The embedded stream with its two expected digests and unpacked size.
PayloadDescriptor embedded_payload();

// What this setup installs: `setup_exe` (the running executable's own path), this
// setup's version and the embedded payload. Every install path builds the same value.
InstallSource embedded_install_source(std::string setup_exe);

}  // namespace zarvo
