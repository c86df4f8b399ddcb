// The twin's side of IoError: the English system messages of the Win32 codes the
// program can meet, and the errno -> Win32 mapping used by every twin service.
#include <cerrno>
#include <string>

#include "os/io_error.hpp"
#include "os/posix/errno_map.hpp"

namespace zarvo {
namespace {

// Each entry pairs a code with a string literal, so the text pointer that find hands back stays
// valid for the whole run.
struct Message {
    // The code is signed 32-bit, so the HRESULT entries below are stored through static_cast and
    // compare as negative numbers, matching what system_message receives.
    std::int32_t code;
    const char* text;
};

// The texts are Windows' own English messages, so that the twin's error texts read
// the same as the product's on an English system.
constexpr Message kMessages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {15, "The system cannot find the drive specified."},
    {16, "The directory cannot be removed."},
    {17, "The system cannot move the file to a different disk drive."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {39, "The disk is full."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {80, "The file exists."},
    {82, "The directory or file cannot be created."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {112, "There is not enough space on the disk."},
    {120, "This function is not supported on this system."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {145, "The directory is not empty."},
    {161, "The specified path is invalid."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {223, "The file size exceeds the limit allowed and cannot be saved."},
    {234, "More data is available."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {1009, "The configuration registry database is corrupt."},
    {1010, "The configuration registry key is invalid."},
    {1011, "The configuration registry key could not be opened."},
    {1012, "The configuration registry key could not be read."},
    {1013, "The configuration registry key could not be written."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page."},
    {1117, "The request could not be performed because of an I/O device error."},
    {1168, "Element not found."},
    {1223, "The operation was canceled by the user."},
    {1392, "The file or directory is corrupted and unreadable."},
    {1460, "This operation returned because the timeout period expired."},
    {1920, "The file cannot be accessed by the system."},
    {1921, "The name of the file cannot be resolved by the system."},
    {4390, "The file or directory is not a reparse point."},
    {10004, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {10013, "An attempt was made to access a socket in a way forbidden by its access permissions."},
};

// HRESULTs that do not wrap a Win32 code.
constexpr Message kHresultMessages[] = {
    {static_cast<std::int32_t>(0x80004001u), "Not implemented"},
    {static_cast<std::int32_t>(0x80004002u), "No such interface supported"},
    {static_cast<std::int32_t>(0x80004003u), "Invalid pointer"},
    {static_cast<std::int32_t>(0x80004004u), "Operation aborted"},
    {static_cast<std::int32_t>(0x80004005u), "Unspecified error"},
    {static_cast<std::int32_t>(0x8000FFFFu), "Catastrophic failure"},
    {static_cast<std::int32_t>(0x800401F0u), "CoInitialize has not been called."},
};

// Linear search: the first entry with the code wins. The auto parameter lets one function serve
// both tables although their lengths differ.
const char* find(const auto& table, std::int32_t code) {
    for (const Message& m : table)
        if (m.code == code) return m.text;
    // Null tells the caller to try the next table.
    return nullptr;
}

}  // namespace

// Lookup order: unwrap a Win32-facility HRESULT, then the Win32 table, then the HRESULT table,
// then a fixed fallback text.
std::string os::system_message(std::int32_t code) {
    // Windows' message table answers an HRESULT of the Win32 facility with the message
    // of the Win32 code inside it.
    const auto bits = static_cast<std::uint32_t>(code);
    // Only the top 16 bits are tested, and the low 16 become the code. Example: 0x80070091 gives
    // 0x91, which is 145, "The directory is not empty."; 0x80004005 does not match 0x8007 and
    // stays as it is.
    if ((bits & 0xFFFF0000u) == 0x80070000u) code = static_cast<std::int32_t>(bits & 0xFFFFu);
    if (const char* text = find(kMessages, code)) return text;
    // Reached only when the Win32 table has no entry. Because an unwrapped code never carries the
    // HRESULT bits, it cannot match here.
    if (const char* text = find(kHresultMessages, code)) return text;
    // A code in neither table, such as a Win32 code missing from kMessages, yields this text
    // rather than an empty string.
    return "Unknown error";
}

// Several errno values collapse onto one code, for example ENOENT and ENXIO both give 2. In
// fs.cpp, error_at first turns ENOENT into path_not_found when the parent is not a folder, so
// there this 2 means only a missing final entry.
std::int32_t os::posix::win32_code_of_errno(int err) {
    switch (err) {
        case 0: return 0;
        case ENOENT: return 2;
        // POSIX raises ENOTDIR when a component on the way is a file, which Windows reports as a
        // path that cannot be found.
        case ENOTDIR: return 3;
        case EACCES:
        case EPERM:
        case EISDIR: return 5;  // Windows denies opening or deleting a folder as a file
        case EBADF: return 6;
        case ENOMEM: return 8;
        case EMFILE:
        // Running out of descriptors, per process or system-wide, surfaces as "cannot open the
        // file".
        case ENFILE: return 4;
        case EXDEV: return 17;
        case EROFS: return 19;
        case EBUSY:
        case ETXTBSY: return 32;
        case EAGAIN: return 33;  // a lock held by another process
        case ENOTSUP: return 50;
        case ENXIO: return 2;  // nothing listens at a named object: it does not exist
        // Some callers override this: File::open with create_new answers file_exists instead,
        // while rename and remove_dir route EEXIST through ENOTEMPTY to 145.
        case EEXIST: return 183;
        case EINVAL:
        case ESRCH: return 87;
        case EPIPE: return 109;
        case ENOSPC:
        // A full disk and an exceeded quota read the same to the caller: "not enough space".
        case EDQUOT: return 112;
        case ENOTEMPTY: return 145;
        case ENAMETOOLONG: return 206;
        case EFBIG: return 223;
        case ECANCELED: return 995;
        case EIO: return 1117;
        case ETIMEDOUT: return 1460;
        case ELOOP: return 1921;
        case EINTR: return 10004;
        // Any errno without its own case, including ones added by future systems, lands here.
        // Callers that check for a specific Win32 code therefore never see an unmapped errno.
        default: return 31;  // ERROR_GEN_FAILURE: no closer Win32 code
    }
}

// Every twin service builds its OS errors through this one function, so changing a case above
// changes the codes all of them report.
IoError os::posix::error_of_errno(int err) { return IoError::from_os(win32_code_of_errno(err)); }

}  // namespace zarvo
