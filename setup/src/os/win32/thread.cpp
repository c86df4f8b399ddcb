#include "os/thread.hpp"

#include <windows.h>

#include <process.h>

#include <memory>

#include "os/win32/handle.hpp"
#include "os/win32/wide.hpp"

namespace zarvo::os {
namespace {

unsigned __stdcall thread_main(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return 0;
}

// _beginthreadex rather than CreateThread, so the C runtime's per-thread state is set
// up; the size is the stack's reservation, as the linker's own setting is.
IoResult<win32::KernelHandle> start(std::size_t stack_bytes, std::function<void()> body) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    const std::uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), thread_main,
                                                 owned.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) return io_fail(IoError::from_os(static_cast<std::int32_t>(GetLastError())));
    owned.release();
    return win32::KernelHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace

IoResult<void> run_thread_and_join(std::size_t stack_bytes, std::function<void()> body) {
    auto thread = start(stack_bytes, std::move(body));
    if (!thread) return io_fail(thread.error());
    WaitForSingleObject(thread->get(), INFINITE);
    return {};
}

IoResult<void> start_detached_thread(std::size_t stack_bytes, std::function<void()> body) {
    auto thread = start(stack_bytes, std::move(body));
    if (!thread) return io_fail(thread.error());
    return {};  // the handle closes here; the thread runs on
}

void set_current_thread_name(std::string_view name) {
    // Looked up at run time: Windows 10 builds before 1607 do not have it.
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description = reinterpret_cast<SetThreadDescriptionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description) set_description(GetCurrentThread(), win32::to_wide(name).c_str());
}

}  // namespace zarvo::os
