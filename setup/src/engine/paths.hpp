#pragma once
// Text rules for Windows paths: the one way two paths are compared, the rules for a
// folder the user types for the install, the rules for a path read from the manifest,
// and a few file-system probes. Nothing here keeps state or fails.
//
// Nothing resolves links, "." or "..", short names or drive mappings: two paths are the
// same only when their normalised texts are equal.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/context.hpp"

namespace zarvo {

// Why a typed folder cannot hold the install. The order is fixed: it is the order of the
// "path." keys of the dictionaries.
enum class PathProblem : std::uint8_t {
    empty,         // nothing left after trimming
    notAbsolute,   // not a drive letter, a colon and a backslash
    network,       // begins with two backslashes
    driveRoot,     // the root of a drive
    tooLong,       // more than kMaxInstallPathChars characters
    badName,       // a component is ".", "..", empty or a reserved name
    notAFolder,    // something other than a folder exists there
    systemFolder,  // the Windows folder, a user folder, or inside Start menu or temp
    insideData,    // inside the application's data folder
};

// The value's name where it is written as text ("empty" ... "insideData").
std::string_view path_problem_name(PathProblem problem);

inline constexpr std::size_t kMaxInstallPathChars = 200;

// The comparison form of a path: valid UTF-8, backslashes only, no "\\?\" prefix, no
// trailing backslash, lower-cased. Never used to open anything.
std::string normalize_path(std::string_view path);
bool same_path(std::string_view a, std::string_view b);
// True when `path` lies strictly below `root` (a drive root contains its whole drive).
bool is_inside(std::string_view path, std::string_view root);
// False for an absent root; else the same path or inside it.
bool same_or_inside(std::string_view path, std::optional<std::string_view> root);

// True when `path` names the same place whatever the current folder and drive: it begins
// with a drive's root ("C:\"), a network share ("\\server\share") or the "\\?\" prefix.
// "C:x" (relative to the drive's current folder), "\x" (relative to the current drive),
// "." and "" are not.
bool is_absolute_path(std::string_view path);

// Strips every double quote at both ends.
std::string_view trim_quotes(std::string_view text);
// Strips every backslash at the end.
std::string_view trim_trailing_backslashes(std::string_view text);

// The install folder for a typed text (trimmed, slashes turned into backslashes, no
// trailing backslash, letter case as typed), or why it cannot be used. Reads the
// environment variable "SystemRoot" and probes the file system on every call.
std::expected<std::string, PathProblem> validate_install_dir(std::string_view typed, const SetupContext& ctx);

// The text after the first three characters of a drive path ("C:\").
std::string_view drive_tail(std::string_view drive_path);
// True when a backslash-separated piece (empty pieces included) is ".", ".." or reserved.
bool has_bad_component(std::string_view text);
// True when Windows refuses the component as a file or folder name: empty, ending in a
// dot or a space, holding one of < > : " | ? * or a control character, or a device name
// (con, prn, aux, nul, com1-9, lpt1-9) before its first dot.
bool is_reserved_name(std::string_view component);

// The relative path a manifest entry names, with backslashes, or absent when it could
// leave the install folder or names something Windows refuses.
std::optional<std::string> safe_relative_path(std::string_view text);

// The file a manifest entry names inside the install folder `dir`, or absent when the
// entry is not the install's to touch: refused by safe_relative_path, reached through a
// folder below `dir` that is a symbolic link or junction (or that cannot be looked at),
// or naming a folder. An entry whose last component is itself a link names that link,
// never what it points at. A missing file is answered like any other.
std::optional<std::string> owned_file_path(std::string_view dir, std::string_view entry);

// True when the path's attributes can be read, following links.
bool path_exists(std::string_view path);
// The path itself or its closest ancestor that is an existing folder.
std::optional<std::string> nearest_existing_ancestor(std::string_view path);
// Free bytes available to this user on the volume of nearest_existing_ancestor.
std::optional<std::uint64_t> free_space(std::string_view path);

}  // namespace zarvo
