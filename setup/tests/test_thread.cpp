// Threads with a chosen stack, and the names they carry for debuggers and crash reports.
#include <gtest/gtest.h>

#include <string>

#include "app/gui.hpp"
#include "os/thread.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace zarvo {
namespace {

// The calling thread's name as the system keeps it; empty when it has none.
std::string current_thread_name() {
#ifdef _WIN32
    using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const auto get_description = reinterpret_cast<GetThreadDescriptionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (!get_description) return {};
    PWSTR text = nullptr;
    if (FAILED(get_description(GetCurrentThread(), &text)) || !text) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string name(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, name.data(), n, nullptr, nullptr);
    LocalFree(text);
    return name;
#else
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
#endif
}

TEST(Thread, TheContextThreadNameIsKept) {
    const struct {
        std::string_view name;
        std::string windows, twin;  // the twin's kernel keeps 15 bytes, never half a character
    } cases[] = {
        {kContextThreadName, std::string(kContextThreadName), "generated conte"},
        {"создание контекста", "создание контекста", "создани"},
        {kAwaitWorkerThreadName, std::string(kAwaitWorkerThreadName), std::string(kAwaitWorkerThreadName)},
    };
    for (const auto& c : cases) {
        std::string seen;
        const auto ran = os::run_thread_and_join(256 * 1024, [&] {
            os::set_current_thread_name(c.name);
            seen = current_thread_name();
        });
        if (!ran) {
            ADD_FAILURE() << c.name << ": " << ran.error().text;
            continue;
        }
#ifdef _WIN32
        EXPECT_EQ(seen, c.windows) << c.name;
#else
        EXPECT_EQ(seen, c.twin) << c.name;
#endif
    }
}

}  // namespace
}  // namespace zarvo
