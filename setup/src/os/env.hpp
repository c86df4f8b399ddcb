#pragma once
// Process environment and the user's folders.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/io_error.hpp"

namespace zarvo::os {

// An environment variable's value; set but empty gives an empty text.
std::optional<std::string> get_env(std::string_view name);
// Removes a variable from the process's environment, so that neither this process nor
// the programs it starts from now on see it; a variable that is not set stays unset.
// Call it before other threads that may read the environment exist.
void unset_env(std::string_view name);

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
