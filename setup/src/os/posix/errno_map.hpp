#pragma once
// The twin reports Win32 error codes like the real build: this maps an errno value
// onto the Win32 code that Windows gives for the same situation.
#include <cstdint>

#include "os/io_error.hpp"

namespace zarvo::os::posix {

std::int32_t win32_code_of_errno(int err);
// IoError::from_os of the mapped code.
IoError error_of_errno(int err);

}  // namespace zarvo::os::posix
