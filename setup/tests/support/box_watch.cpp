/*
 * Runs a program under the Win32 debugging API and records each MessageBoxW call it makes. The
 * child's user32 base comes from its DLL-load events, and MessageBoxW is assumed to lie at the
 * same offset from that base as in this process. An int3 byte is written over its first
 * instruction. At each hit the title, text and flags are read from the x64 argument registers and
 * the test's callback runs. Then the original byte is restored, the thread single-steps through
 * it, and the breakpoint is written back.
 */
#include "support/box_watch.hpp"

#ifdef _WIN32
#include <windows.h>

#include <string_view>

#include "os/win32/command_line.hpp"
#include "os/win32/wide.hpp"

namespace zarvo::test {
namespace {

constexpr BYTE kBreakpoint = 0xCC;  // int3

bool write_code_byte(HANDLE process, std::uintptr_t at, BYTE value) {
    void* address = reinterpret_cast<void*>(at);
    DWORD old = 0;
    // Code pages are normally not writable, so the one byte is made writable and its old
    // protection put back afterwards. The instruction cache is flushed so the child executes the
    // new byte.
    if (!VirtualProtectEx(process, address, 1, PAGE_EXECUTE_READWRITE, &old)) return false;
    const bool written = WriteProcessMemory(process, address, &value, 1, nullptr) != 0;
    VirtualProtectEx(process, address, 1, old, &old);
    FlushInstructionCache(process, address, 1);
    return written;
}

// A NUL-terminated UTF-16 text of the stopped program.
std::string read_text(HANDLE process, std::uintptr_t at) {
    std::wstring text;
    // A null text pointer gives empty text.
    if (at == 0) return {};
    for (;;) {
        wchar_t chunk[64];
        SIZE_T got = 0;
        // Each read starts just past the characters gathered so far. A 64-character read fails
        // when it reaches into an unreadable page, and then the text is read one character at a
        // time until the zero.
        if (!ReadProcessMemory(process, reinterpret_cast<void*>(at + text.size() * sizeof(wchar_t)), chunk,
                               sizeof chunk, &got) ||
            got < sizeof(wchar_t)) {
            // The end of a readable page: read what is left one character at a time.
            if (!ReadProcessMemory(process, reinterpret_cast<void*>(at + text.size() * sizeof(wchar_t)), chunk,
                                   sizeof(wchar_t), &got) ||
                got != sizeof(wchar_t)) {
                break;
            }
            if (chunk[0] == L'\0') break;
            text += chunk[0];
            continue;
        }
        // A read may return fewer bytes than the chunk holds; only whole characters count.
        const std::wstring_view part(chunk, got / sizeof(wchar_t));
        const std::size_t end = part.find(L'\0');
        text += part.substr(0, end);
        if (end != std::wstring_view::npos) break;
    }
    return os::win32::from_wide_lossy(text);
}

bool is_user32(const LOAD_DLL_DEBUG_INFO& dll, HMODULE own_user32) {
    if (dll.lpBaseOfDll == own_user32) return true;
    if (!dll.hFile) return false;
    wchar_t name[MAX_PATH * 2];
    const DWORD n = GetFinalPathNameByHandleW(dll.hFile, name, MAX_PATH * 2, 0);
    // Zero means the call failed, and a result at least the buffer size means the path did not
    // fit.
    if (n == 0 || n >= MAX_PATH * 2) return false;
    const std::wstring_view path(name, n);
    const std::wstring_view tail = L"\\user32.dll";
    return path.size() >= tail.size() &&
           CompareStringOrdinal(path.data() + path.size() - tail.size(), static_cast<int>(tail.size()), tail.data(),
                                static_cast<int>(tail.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

WatchedRun run_watching_boxes(const std::string& program, const std::vector<std::string>& args,
                              const std::function<void(const ShownBox&)>& at_box) {
    WatchedRun run;
    const HMODULE own_user32 = GetModuleHandleW(L"user32.dll");
    const auto own_message_box = reinterpret_cast<std::uintptr_t>(GetProcAddress(own_user32, "MessageBoxW"));
    if (!own_user32 || !own_message_box) {
        run.error = "no MessageBoxW in this process";
        return run;
    }
    // The offset is applied to the child's user32 base, which relies on the child loading the same
    // user32 file as this process.
    const std::uintptr_t offset = own_message_box - reinterpret_cast<std::uintptr_t>(own_user32);

    const std::wstring app = os::win32::to_wide(program);
    std::wstring line = os::win32::build_command_line(app, args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // DEBUG_ONLY_THIS_PROCESS makes the calling thread the child's debugger, so the event loop
    // below has to run on this same thread.
    if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr,
                        &si, &pi)) {
        run.error = "CreateProcessW failed with " + std::to_string(GetLastError());
        return run;
    }
    run.pid = pi.dwProcessId;

    std::uintptr_t breakpoint = 0;  // the child's MessageBoxW
    BYTE original = 0;
    bool rearm = false;  // put the breakpoint back after the next single step
    for (;;) {
        DEBUG_EVENT event{};
        if (!WaitForDebugEvent(&event, INFINITE)) {
            run.error = "WaitForDebugEvent failed with " + std::to_string(GetLastError());
            TerminateProcess(pi.hProcess, 255);
            break;
        }
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
            case CREATE_PROCESS_DEBUG_EVENT:
                // Debug events hand the debugger open file handles, which it must close itself.
                if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
                break;
            case LOAD_DLL_DEBUG_EVENT:
                // Only the first user32 load is armed. The original byte is saved before the int3
                // goes in, because it is needed again at every hit.
                if (breakpoint == 0 && is_user32(event.u.LoadDll, own_user32)) {
                    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(event.u.LoadDll.lpBaseOfDll) + offset;
                    if (ReadProcessMemory(pi.hProcess, reinterpret_cast<void*>(at), &original, 1, nullptr) &&
                        write_code_byte(pi.hProcess, at, kBreakpoint)) {
                        breakpoint = at;
                    }
                }
                if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
                break;
            case EXCEPTION_DEBUG_EVENT: {
                const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
                const auto address = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
                // Any other breakpoint, such as the one Windows raises as a debugged process
                // starts, falls through and is continued with DBG_CONTINUE.
                if (record.ExceptionCode == EXCEPTION_BREAKPOINT && breakpoint != 0 && address == breakpoint) {
                    HANDLE thread = OpenThread(THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, event.dwThreadId);
                    CONTEXT context{};
                    // CONTEXT_FULL brings the integer registers for the arguments and the control
                    // registers Rip and EFlags.
                    context.ContextFlags = CONTEXT_FULL;
                    if (thread && GetThreadContext(thread, &context)) {
                        // MessageBoxW(owner, text, title, flags): rcx, rdx, r8, r9.
                        ShownBox box{read_text(pi.hProcess, context.R8), read_text(pi.hProcess, context.Rdx),
                                     static_cast<std::uint32_t>(context.R9)};
                        // The callback runs while the child's thread is still halted at the call,
                        // before any box exists.
                        if (at_box) at_box(box);
                        run.boxes.push_back(std::move(box));
                        // Run the call's first instruction as it is, then arm again.
                        write_code_byte(pi.hProcess, breakpoint, original);
                        // After an int3, Rip points past it while the exception address is the
                        // int3 itself. Rip is set back so the restored instruction runs.
                        context.Rip = breakpoint;
                        context.EFlags |= 0x100;  // trap flag: one step
                        SetThreadContext(thread, &context);
                        rearm = true;
                    }
                    if (thread) CloseHandle(thread);
                } else if (record.ExceptionCode == EXCEPTION_SINGLE_STEP && rearm) {
                    // The single step has run the real first instruction. The int3 goes back so
                    // that later calls are caught too. A single step that arrives while rearm is
                    // false goes to the program.
                    write_code_byte(pi.hProcess, breakpoint, kBreakpoint);
                    rearm = false;
                } else if (record.ExceptionCode != EXCEPTION_BREAKPOINT) {
                    // The program's own exceptions are its business.
                    status = DBG_EXCEPTION_NOT_HANDLED;
                }
                break;
            }
            case EXIT_PROCESS_DEBUG_EVENT:
                run.exit_code = static_cast<int>(event.u.ExitProcess.dwExitCode);
                break;
            default: break;
        }
        // Every event must be continued before the next wait, the exit event included; the loop
        // leaves only after that.
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
        if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) break;
    }
    // Waits for the process to end completely before its handles are closed.
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // This is reported only when nothing else failed. Such a run may still have an exit code but
    // holds no boxes.
    if (breakpoint == 0 && run.error.empty()) run.error = "user32.dll was never seen loading";
    return run;
}

}  // namespace zarvo::test
#endif
