#pragma once
// The install transaction: the one routine that installs the application. A fresh
// install, an update, a reinstall and a downgrade are the same run; only what it finds
// on the machine differs. Everything that can be tested without touching the machine is
// tested first; then the new files are staged inside the install folder and moved into
// place through the install journal, so that any failure or cancellation puts the
// earlier installation back exactly as it was.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/context.hpp"
#include "engine/errors.hpp"
#include "engine/journal.hpp"
#include "engine/manifest.hpp"
#include "engine/payload.hpp"

namespace zarvo {

// What the user asked for.
struct InstallRequest {
    // The folder as typed or given; run_install validates and normalises it.
    std::string dir;
    // The application's language code ("ru" or "en").
    std::string language;
    bool desktop = false;
    bool autostart = false;
    // Replace a "Language" value that is already stored: true from the window, where the
    // user has just chosen, false from a silent install, which keeps the earlier choice.
    bool overwrite_language = false;
};

// Installs into the request's folder and answers that folder (trimmed, backslashes, no
// trailing backslash, letter case as typed). Progress goes to `sink` with fractions that
// never decrease; `cancel` is read at fixed points and once per chunk.
std::expected<std::string, SetupError> run_install(const SetupContext& context, const InstallSource& source,
                                                   const InstallRequest& request, const CancelFlag& cancel,
                                                   const ProgressSink& sink);

// What copy_uninstaller copied.
struct CopiedFile {
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
    bool operator==(const CopiedFile&) const = default;
};

// Copies the setup executable to `destination` through one 256 KiB buffer, hashing the
// bytes on the way so that the copy is never read back, and reports the uninstaller
// stage of the progress after every chunk.
std::expected<CopiedFile, SetupError> copy_uninstaller(const CancelFlag& cancel, const ProgressSink& sink,
                                                       std::string_view source, std::string_view destination);

// Deletes the staging folders that earlier runs left in `folder`. Only real folders are
// deleted: a file, a link or a junction with that name prefix stays. Never fails.
void remove_leftover_staging(std::string_view folder);

// True when `name` is the path of one of `files`, ASCII letters compared without case
// and nothing else normalised ("ZARVO.EXE" is "Zarvo.exe", "bin\Zarvo.exe" is not).
bool is_new_file_name(const std::vector<OwnedFile>& files, std::string_view name);

}  // namespace zarvo
