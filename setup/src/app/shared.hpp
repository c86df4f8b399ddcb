#pragma once
// `Shared`: the window run's state, owned by the window shell and fetched by type by
// every command, task, worker and handler.
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "engine/context.hpp"
#include "engine/fatal.hpp"

namespace zarvo {

// A value behind a mutex that is poisoned when an exception leaves a section holding
// it; every later access to a poisoned value is fatal. Each access copies or replaces
// the whole value, so the lock is never held across other work.
template <class T>
class Guarded {
public:
    explicit Guarded(T value) : m_value(std::move(value)) {}

    T get() const {
        std::lock_guard guard(m_mutex);
        check();
        return m_value;
    }

    void set(T value) {
        std::lock_guard guard(m_mutex);
        check();
        const int before = std::uncaught_exceptions();
        try {
            m_value = std::move(value);
        } catch (...) {
            m_poisoned = std::uncaught_exceptions() >= before;
            throw;
        }
    }

private:
    void check() const {
        if (m_poisoned) fatal("a poisoned lock was met");
    }

    mutable std::mutex m_mutex;
    bool m_poisoned = false;
    T m_value;
};

// Whether a worker runs, or no worker may start any more. A thread that waits for it to
// clear sleeps on a condition variable; waiter and notifier both hold the mutex, so a
// clear that falls between the waiter's look at the flag and its sleep still wakes it.
class BusyFlag {
public:
    bool load() const {
        std::lock_guard guard(m_mutex);
        return m_set;
    }

    // Sets or clears the flag and answers what it was; a clear wakes every waiter.
    bool exchange(bool set) {
        std::lock_guard guard(m_mutex);
        const bool was = std::exchange(m_set, set);
        if (!set) m_cleared.notify_all();
        return was;
    }

    void wait_until_clear() const {
        std::unique_lock lock(m_mutex);
        m_cleared.wait(lock, [this] { return !m_set; });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cleared;
    bool m_set = false;
};

struct Shared {
    std::shared_ptr<const SetupContext> context;
    Guarded<std::string> language;
    std::string webview_data_dir;
    Guarded<std::optional<std::string>> launch_path{std::nullopt};
    bool uninstall_mode = false;
    CancelFlag cancel_requested{false};
    BusyFlag busy;
    std::atomic<bool> cleanup_started{false};
    // The window's web view has ended: the run ends through the window-failed box, and
    // nothing else closes it.
    std::atomic<bool> web_view_ended{false};

    Shared(std::shared_ptr<const SetupContext> ctx, std::string lang, std::string data_dir, bool uninstall)
        : context(std::move(ctx)),
          language(std::move(lang)),
          webview_data_dir(std::move(data_dir)),
          uninstall_mode(uninstall) {}
};

}  // namespace zarvo
