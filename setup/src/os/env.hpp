#pragma once
// Process environment and the user's folders.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/io_error.hpp"

namespace zarvo::os {

// An environment variable's value; set but empty gives an empty text.
std::optional<std::string> get_env(std::string_view name);
// Removes a variable from the process's own environment, so that neither this process
// nor what it runs inside itself (a web view's engine and its helper processes) sees it;
// a variable that is not set stays unset. A program started for the user
// (`launch_program`) still gets it back: see `program_environment`. Call it before other
// threads that may read the environment exist.
void unset_env(std::string_view name);

// The environment of a program started for the user, as "NAME=value" entries: `current`
// (this process's environment now) less the variables named in `removed`, with each
// variable that `unset_env` took out of this process put back with the value it had,
// unless `current` has that name again. Names are compared without ASCII case, as
// Windows compares them; an entry's name may start with "=" (Windows keeps the current
// folder of each drive in such entries).
std::vector<std::string> program_environment(std::vector<std::string> current,
                                             std::span<const std::string_view> removed);

namespace detail {
// Keeps the value `name` has now, for the programs started for the user; called by
// `unset_env` before it removes the variable.
void keep_for_programs(std::string_view name);
}  // namespace detail

enum class KnownFolder { local_app_data, roaming_app_data, programs, desktop };
// SHGetKnownFolderPath; a failure carries its HRESULT as the OS code.
IoResult<std::string> known_folder(KnownFolder which);
// GetTempPath2W where the system has it, else GetTempPathW (with its trailing backslash).
std::string temp_dir();
// GetUserDefaultUILanguage (on the twin: ZARVO_UI_LANGUAGE, a LANGID such as 0x0419).
std::uint16_t user_ui_language();
// GetModuleFileNameW of the process's own module; absent when the query fails.
std::optional<std::string> module_file_name();
std::uint32_t current_process_id();
// The process's arguments as the platform's standard splitting gives them,
// the program path first.
std::vector<std::string> command_line_args();

}  // namespace zarvo::os
