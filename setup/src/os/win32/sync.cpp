// Named mutexes and events on Windows.
#include "os/sync.hpp"

#include <windows.h>


#include "os/text.hpp"

namespace zarvo::os {
namespace {

std::wstring to_wide(std::string_view s) {
    std::u16string w = text::to_utf16(s);
    return std::wstring(w.begin(), w.end());
}

}  // namespace

bool acquire_named_mutex(std::string_view name) {
    HANDLE h = CreateMutexW(nullptr, FALSE, to_wide(name).c_str());
    if (h == nullptr) return false;
    // The handle is deliberately never closed: the mutex must exist for as long as
    // this process runs, and the system closes the handle when the process ends.
    return GetLastError() != ERROR_ALREADY_EXISTS;
}

bool named_mutex_exists(std::string_view name) {
    HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, to_wide(name).c_str());
    if (h == nullptr) return false;
    CloseHandle(h);
    return true;
}

IoResult<NamedEvent> NamedEvent::create(std::string_view name) {
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, to_wide(name).c_str());
    if (h == nullptr) return io_fail(IoError::from_os(static_cast<std::int32_t>(GetLastError())));
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // Someone else owns an event of that name; opening theirs is not creating ours.
        CloseHandle(h);
        return io_fail(IoError::from_os(win32_error::already_exists));
    }
    NamedEvent e;
    e.m_handle = reinterpret_cast<std::intptr_t>(h);
    return e;
}

void NamedEvent::close() {
    if (m_handle != -1) CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = -1;
}

bool NamedEvent::wait(std::chrono::milliseconds timeout) {
    if (m_handle == -1) return false;
    auto ms = timeout.count() < 0 ? 0 : timeout.count();
    DWORD wait_ms = ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
    return WaitForSingleObject(reinterpret_cast<HANDLE>(m_handle), wait_ms) == WAIT_OBJECT_0;
}

bool signal_named_event(std::string_view name) {
    HANDLE h = OpenEventW(EVENT_MODIFY_STATE, FALSE, to_wide(name).c_str());
    if (h == nullptr) return false;
    BOOL ok = SetEvent(h);
    CloseHandle(h);
    return ok != FALSE;
}

}  // namespace zarvo::os
