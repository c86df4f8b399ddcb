#pragma once
// The command line of the setup, read into the one `Mode` a run performs. Parsing is a
// pure function of the arguments and the executable's path, so every rule can be tried
// without starting a process.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace zarvo {

namespace cli {

// Install the application: interactively, or without a window with "/S".
struct Install {
    bool silent = false;
    // The folder given with "/D=", as the caller wrote it (trimmed and unquoted).
    std::optional<std::string> dir;
    bool operator==(const Install&) const = default;
};

// Remove the installed application; with "/S" and "--delete-data" also its data.
struct Uninstall {
    bool silent = false;
    bool delete_data = false;
    bool operator==(const Uninstall&) const = default;
};

// The cleanup run started by an earlier setup: waits for process `pid` to end, then
// removes what that process could not remove while it ran.
struct Finish {
    std::uint32_t pid = 0;
    std::optional<std::string> dir;
    std::optional<std::string> webview;
    bool operator==(const Finish&) const = default;
};

// Check the embedded payload and report the result on the console.
struct VerifyPayload {
    bool operator==(const VerifyPayload&) const = default;
};

}  // namespace cli

using Mode = std::variant<cli::Install, cli::Uninstall, cli::Finish, cli::VerifyPayload>;

// Reads the arguments (without the program path) into a mode. `exe_path` is the running
// executable: a file named "uninstall.exe" (any case) asks for an uninstall by itself.
// A bad line gives the error's fixed detail text, the same in every display language.
std::expected<Mode, std::string> parse_command_line(std::span<const std::string> args,
                                                    std::string_view exe_path);

// True when some argument, anywhere on the line, is "/S" (any case). Only decides whether
// a command-line error goes to the parent's console or into a message box.
bool console_requested(std::span<const std::string> args);

}  // namespace zarvo
