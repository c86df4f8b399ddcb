/*
 * Writes one line to standard output or error, silently dropping any failure. A console gets
 * UTF-16 through WriteConsoleW, so any script shows correctly, while a redirected file or pipe
 * gets UTF-8 bytes through WriteFile.
 */
#include "os/console.hpp"

#include <windows.h>

#include <string>

#include "os/text.hpp"

namespace zarvo::os {
namespace {

// Writes every unit, continuing after a short write; gives up on the first failure.
template <class Write, class Unit>
void write_all(Write write, const Unit* data, DWORD count) {
    while (count > 0) {
        DWORD done = 0;
        // A zero-length write counts as failure too, or the loop would never end.
        if (!write(data, count, &done) || done == 0) return;
        data += done;
        count -= done;
    }
}

}  // namespace

// The result is ignored: with no parent console, write_line finds no usable handle and writes
// nothing.
void attach_parent_console() { AttachConsole(ATTACH_PARENT_PROCESS); }

void write_line(StdStream stream, std::string_view text) {
    const HANDLE h = GetStdHandle(stream == StdStream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    // A process without a console or redirection may have a null handle.
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;

    std::string line = text::lossy(text);
    line += '\n';
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, which decides the encoding.
    if (GetConsoleMode(h, &mode)) {
        const std::u16string wide = text::to_utf16(line);
        write_all(
            [h](const char16_t* p, DWORD n, DWORD* done) {
                return WriteConsoleW(h, p, n, done, nullptr) != FALSE;
            },
            wide.data(), static_cast<DWORD>(wide.size()));
    } else {
        write_all(
            [h](const char* p, DWORD n, DWORD* done) { return WriteFile(h, p, n, done, nullptr) != FALSE; },
            line.data(), static_cast<DWORD>(line.size()));
    }
}

}  // namespace zarvo::os
