#pragma once
// Turns between test programs that ctest runs side by side in one Wine prefix.
//
// The real setup, run by the end-to-end tests, sees the whole prefix: its registry, its
// Start menu, its single-instance lock and every running copy of the application. A
// test that runs it, and a test that has a copy of the application running, take turns
// through one named mutex, held by the thread that waits for it (recursively: one test
// may hold several turns). On the twin each test has a machine of its own and a turn
// costs nothing.
#ifdef _WIN32
#include <windows.h>
#endif

namespace zarvo::test {

#ifdef _WIN32
class Turn {
public:
    explicit Turn(const wchar_t* name = L"Local\\ZarvoTests-SilentRuns") : m_mutex(CreateMutexW(nullptr, FALSE, name)) {
        // An abandoned mutex (a program that crashed) is owned all the same.
        if (m_mutex != nullptr) WaitForSingleObject(m_mutex, INFINITE);
    }
    ~Turn() {
        if (m_mutex == nullptr) return;
        ReleaseMutex(m_mutex);
        CloseHandle(m_mutex);
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    HANDLE m_mutex;
};
#else
class Turn {
public:
    explicit Turn(const wchar_t* = nullptr) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
};
#endif

}  // namespace zarvo::test
