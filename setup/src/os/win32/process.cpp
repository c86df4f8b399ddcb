// Processes on Windows: a Toolhelp snapshot, the image path through limited query
// rights, and CreateProcessW.
#include "os/process.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>

#include "os/env.hpp"
#include "os/text.hpp"
#include "os/win32/command_line.hpp"
#include "os/win32/std_handles.hpp"

namespace zarvo::os {
namespace {

// Views the wide buffer as UTF-16 in place, with no copy; wchar_t is 16 bits on Windows, so the
// cast keeps each unit as it is.
std::u16string_view as_u16(const wchar_t* s, std::size_t n) {
    return {reinterpret_cast<const char16_t*>(s), n};
}

// Converts UTF-8 to UTF-16 through text::to_utf16, then copies each char16_t unit into a wstring.
std::wstring to_wide(std::string_view s) {
    std::u16string w = text::to_utf16(s);
    return std::wstring(w.begin(), w.end());
}

// Closes a handle when the scope ends, on every path.
struct HandleCloser {
    HANDLE h;
    // Skips both null and INVALID_HANDLE_VALUE, so one closer serves snapshot handles and kernel
    // handles alike.
    ~HandleCloser() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

// Appends one argument so that the standard command-line splitting gives it back:
// quotes around it when it is empty or holds white space or a quote, backslashes
// doubled only where they precede a quote (or the closing quote).
void append_quoted(std::wstring& line, std::wstring_view arg) {
    // A non-empty argument with no white space or quote needs nothing, so it is appended bare; a
    // trailing backslash in it is harmless because no quote follows.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more escapes the quote: a\"b becomes
        // "a\\\"b".
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// The block of a program started for the user: "NAME=value" entries, each ended by a
// NUL, and one more NUL at the end, sorted by name without case as the system keeps its
// own block.
std::wstring program_environment_block(std::span<const std::string_view> removed) {
    std::vector<std::string> current;
    if (wchar_t* env = GetEnvironmentStringsW(); env != nullptr) {
        // Entries are NUL-ended strings, and the block ends at the first empty one.
        for (const wchar_t* entry = env; *entry != L'\0';) {
            const std::wstring_view text(entry);
            current.push_back(text::from_utf16(as_u16(text.data(), text.size())));
            entry += text.size() + 1;
        }
        FreeEnvironmentStringsW(env);
    }
    std::vector<std::wstring> entries;
    // The current entries and the removed names go to program_environment, and each entry it
    // returns is widened.
    for (const std::string& entry : program_environment(std::move(current), removed)) entries.push_back(to_wide(entry));
    const auto name_of = [](const std::wstring& entry) {
        // The search for '=' starts at index 1 so a name that begins with '=' keeps it: "=C:=C:\x"
        // gives "=C:". An entry with no '=' is all name.
        return std::wstring_view(entry).substr(0, entry.find(L'=', 1));
    };
    // CompareStringOrdinal with TRUE ignores case, and the stable sort keeps names that differ
    // only in case in their current order.
    std::ranges::stable_sort(entries, [&](const std::wstring& a, const std::wstring& b) {
        const std::wstring_view x = name_of(a), y = name_of(b);
        return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
               CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    // With no entries the block is still two NULs, L"\0\0", rather than one.
    if (block.empty()) block += L'\0';
    block += L'\0';
    return block;
}

}  // namespace

std::wstring win32::build_command_line(std::wstring_view program, std::span<const std::string> args) {
    // The program's own name is never escaped by the splitting rules, only quoted.
    std::wstring line = L"\"";
    line += program;
    line += L'"';
    for (const std::string& a : args) {
        line += L' ';
        append_quoted(line, to_wide(a));
    }
    return line;
}

// A failed snapshot yields an empty list, not an error.
std::vector<ProcessEntry> process_snapshot() {
    std::vector<ProcessEntry> out;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return out;
    HandleCloser closer{snap};
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
        std::size_t len = 0;
        while (len < MAX_PATH && entry.szExeFile[len] != L'\0') ++len;
        out.push_back({entry.th32ProcessID, text::from_utf16_lossy(as_u16(entry.szExeFile, len))});
    }
    return out;
}

std::optional<std::string> process_image_path(std::uint32_t pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (h == nullptr) return std::nullopt;
    std::wstring buf(4096, L'\0');
    // size goes in as the buffer's capacity and comes back as the characters written, without the
    // NUL; a longer path fails and gives nullopt.
    DWORD size = static_cast<DWORD>(buf.size());
    BOOL ok = QueryFullProcessImageNameW(h, 0, buf.data(), &size);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return text::from_utf16(as_u16(buf.data(), size));
}

bool process_running(std::uint32_t pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (h == nullptr) return false;
    // A zero timeout returns at once: WAIT_TIMEOUT means still running, and a pid that cannot be
    // opened counts as not running.
    DWORD r = WaitForSingleObject(h, 0);
    CloseHandle(h);
    return r == WAIT_TIMEOUT;
}

void Process::close() {
    // -1 marks "no handle", so a second close does nothing.
    if (m_handle != -1) CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = -1;
}

bool Process::wait_for(std::chrono::milliseconds timeout) {
    if (m_ended || m_handle == -1) return true;
    auto ms = timeout.count() < 0 ? 0 : timeout.count();
    // A negative timeout becomes 0, and one at or past INFINITE becomes INFINITE - 1, so a finite
    // wait never turns endless.
    DWORD wait_ms = ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
    // m_ended is set only when the process has ended; after that, calls return true without
    // waiting.
    m_ended = WaitForSingleObject(reinterpret_cast<HANDLE>(m_handle), wait_ms) == WAIT_OBJECT_0;
    return m_ended;
}

void Process::kill() {
    if (m_ended || m_handle == -1) return;
    HANDLE h = reinterpret_cast<HANDLE>(m_handle);
    // The process is ended with exit code 1, and the wait has no limit, so kill returns only after
    // it is gone.
    TerminateProcess(h, 1);
    m_ended = WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0;
}

IoResult<Process> start_process(std::string_view program, std::span<const std::string> args) {
    std::wstring app = to_wide(program);
    std::wstring line = win32::build_command_line(app, args);

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    const win32::InheritedStdHandles std_handles;
    // Handle inheritance is turned on only when apply returns true.
    const BOOL inherit = std_handles.apply(si) ? TRUE : FALSE;

    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, inherit, CREATE_NO_WINDOW, nullptr, nullptr,
                        &si, &pi))
        return io_fail(IoError::from_os(static_cast<std::int32_t>(GetLastError())));
    // The thread handle is not needed; the process handle moves into the Process, whose close()
    // releases it.
    CloseHandle(pi.hThread);
    Process p;
    p.m_handle = reinterpret_cast<std::intptr_t>(pi.hProcess);
    p.m_pid = pi.dwProcessId;
    return p;
}

IoResult<std::uint32_t> launch_program(std::string_view program, std::optional<std::string_view> working_dir,
                                       std::span<const std::string_view> removed) {
    std::wstring app = to_wide(program);
    // The program is started with no arguments after its own quoted name.
    std::wstring line = win32::build_command_line(app, {});
    std::wstring dir = working_dir ? to_wide(*working_dir) : std::wstring();
    std::wstring env = program_environment_block(removed);

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    const win32::InheritedStdHandles std_handles;
    const BOOL inherit = std_handles.apply(si) ? TRUE : FALSE;
    PROCESS_INFORMATION pi{};
    // CREATE_UNICODE_ENVIRONMENT matches the wide block; with no working_dir the child starts in
    // this process's current directory.
    if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, inherit, CREATE_UNICODE_ENVIRONMENT, env.data(),
                        working_dir ? dir.c_str() : nullptr, &si, &pi))
        return io_fail(IoError::from_os(static_cast<std::int32_t>(GetLastError())));
    CloseHandle(pi.hThread);
    // Only the pid is returned, so both handles are closed at once and the program is never waited
    // on.
    CloseHandle(pi.hProcess);
    return static_cast<std::uint32_t>(pi.dwProcessId);
}

}  // namespace zarvo::os
