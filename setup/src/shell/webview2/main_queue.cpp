#include "shell/webview2/main_queue.hpp"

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

bool pump_messages_until(const std::function<bool()>& done) {
    while (!done()) {
        MSG msg;
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == -1) return false;
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return true;
}

}  // namespace zarvo::shell::webview2
