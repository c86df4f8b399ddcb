#pragma once
// Functions handed to the main thread from any thread. They wait in one queue and run
// from a message of a message-only window, so they also run while the main thread is in
// a modal loop of the system's (a message box, a window being moved), which a thread
// message would not survive.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zarvo::shell::webview2 {

class MainQueue {
public:
    // On the thread whose message loop will run the functions.
    static std::expected<std::unique_ptr<MainQueue>, std::string> create();
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // From any thread. Functions posted from one thread run in the order they were posted.
    void post(std::function<void()> fn);

private:
    MainQueue() = default;
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    void run_queued();

    HWND m_hwnd = nullptr;
    std::mutex m_lock;
    std::deque<std::function<void()>> m_queued;
    bool m_signalled = false;  // a message to run the queue is on its way
};

// How a wait of pump_messages_until ended.
enum class PumpEnd : std::uint8_t {
    done,       // `done()` held
    timed_out,  // the limit passed first
    ended,      // the loop met the quit message (posted again for the outer loop) or failed
};

// Runs the calling thread's message loop until `done()` holds, for at most `limit`: the
// thread's messages are dispatched as they come, also those of its other windows, and
// between them the thread sleeps. `done()` is asked before the first message and after
// each one; once it holds, the wait ends, even when the limit has just passed.
PumpEnd pump_messages_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace zarvo::shell::webview2
