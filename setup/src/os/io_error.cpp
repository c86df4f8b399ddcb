// The parts of IoError that are the same on both builds: an OS code's kind and the
// form of its text. Only the message table itself differs (os::system_message).
#include "os/io_error.hpp"

namespace zarvo {

IoError IoError::from_os(std::int32_t code) {
    return IoError{kind_of_os_code(code), code, os::system_message(code) + " (os error " + std::to_string(code) + ")"};
}

IoKind kind_of_os_code(std::int32_t code) {
    // Only Win32 codes are classified; an HRESULT (a registry or COM failure) keeps the
    // kind `other`, so that it is never taken for a plain access-denied file error.
    switch (code) {
        case 2:      // ERROR_FILE_NOT_FOUND
        case 3:      // ERROR_PATH_NOT_FOUND
        case 15:     // ERROR_INVALID_DRIVE
        case 53:     // ERROR_BAD_NETPATH
            return IoKind::not_found;
        case 5:      // ERROR_ACCESS_DENIED
        case 10013:  // WSAEACCES
            return IoKind::permission_denied;
        case 80:     // ERROR_FILE_EXISTS
        case 183:    // ERROR_ALREADY_EXISTS
            return IoKind::already_exists;
        case 87:     // ERROR_INVALID_PARAMETER
        case 123:    // ERROR_INVALID_NAME
        case 161:    // ERROR_BAD_PATHNAME
        case 206:    // ERROR_FILENAME_EXCED_RANGE
        case 267:    // ERROR_DIRECTORY
            return IoKind::invalid_input;
        case 13:     // ERROR_INVALID_DATA
        case 1113:   // ERROR_NO_UNICODE_TRANSLATION
            return IoKind::invalid_data;
        case 38:     // ERROR_HANDLE_EOF
            return IoKind::unexpected_eof;
        case 10004:  // WSAEINTR
            return IoKind::interrupted;
        default:
            return IoKind::other;
    }
}

}  // namespace zarvo
