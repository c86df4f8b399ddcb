#include "shell/webview2/main_queue.hpp"

#include <algorithm>

#include "shell/fatal_guard.hpp"

namespace zarvo::shell::webview2 {
namespace {

constexpr wchar_t kQueueClass[] = L"ZarvoMainQueue";
constexpr UINT kRunQueued = WM_APP + 1;

}  // namespace

std::expected<std::unique_ptr<MainQueue>, std::string> MainQueue::create() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = &MainQueue::window_proc;
    cls.hInstance = instance;
    cls.lpszClassName = kQueueClass;
    if (!RegisterClassExW(&cls) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return std::unexpected("cannot register the main queue's window class (error " +
                               std::to_string(GetLastError()) + ")");
    }
    std::unique_ptr<MainQueue> queue(new MainQueue());
    queue->m_hwnd = CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!queue->m_hwnd) {
        return std::unexpected("cannot create the main queue's window (error " + std::to_string(GetLastError()) +
                               ")");
    }
    SetWindowLongPtrW(queue->m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(queue.get()));
    return queue;
}

MainQueue::~MainQueue() {
    if (m_hwnd) {
        SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
        DestroyWindow(m_hwnd);
    }
}

void MainQueue::post(std::function<void()> fn) {
    std::unique_lock guard(m_lock);
    m_queued.push_back(std::move(fn));
    if (m_signalled) return;
    // One message runs everything queued until it arrives. Should posting fail (a full
    // message queue), the functions wait for the next post to try again.
    m_signalled = PostMessageW(m_hwnd, kRunQueued, 0, 0) != 0;
}

void MainQueue::run_queued() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard guard(m_lock);
        batch.swap(m_queued);
        m_signalled = false;
    }
    for (auto& fn : batch) fatal_on_exception("a function run on the main thread", fn);
}

LRESULT CALLBACK MainQueue::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == kRunQueued) {
        if (auto* queue = reinterpret_cast<MainQueue*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) queue->run_queued();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

PumpEnd pump_messages_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        if (done()) return PumpEnd::done;
        // Looked at before each message too, so that a stream of messages that never
        // dries up cannot carry the wait past its limit.
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return PumpEnd::timed_out;
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                return PumpEnd::ended;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            continue;
        }
        // Nothing is queued: sleep until something is (a posted or sent message, input, a
        // timer) or the limit has passed. Rounded up, so that the wake comes at or after
        // the deadline and is not followed by a run of zero-length waits.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        const DWORD wait_ms = static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
        if (MsgWaitForMultipleObjectsEx(0, nullptr, wait_ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_FAILED) {
            return PumpEnd::ended;
        }
    }
}

}  // namespace zarvo::shell::webview2
