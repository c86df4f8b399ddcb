#pragma once
// Stand-ins for the window shell, so that tests call `dispatch_command` the way the shell
// does and see what the page would receive: the answer of each call and the messages of
// each channel. No window, no event loop: the test's thread plays the main thread, and
// tasks run on threads of their own.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shared.hpp"
#include "shell/shell.hpp"

namespace zarvo::test {

// A page channel that keeps every message. `on_send` runs on the sending thread before
// the message is kept, so a test can act at an exact point of a worker's course.
class RecordingChannel final : public shell::Channel {
public:
    shell::ShellResult send(std::string json) override;

    std::function<void(const nlohmann::json& message, std::size_t count)> on_send;
    // Every send fails (the message is still counted as offered).
    bool refuse = false;

    std::vector<std::string> messages() const;
    // Waits for the message whose kind is "done" or "failed" and answers every message.
    // A worker that never finishes fails the test after a generous limit instead of
    // hanging it.
    std::vector<std::string> wait_final();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_messages;
    bool m_final = false;
};

// A window that records the operations asked of it.
class RecordingWindow final : public shell::Window {
public:
    explicit RecordingWindow(void* native = nullptr) : m_native(native) {}
    const std::string& label() const override { return m_label; }
    shell::ShellResult show() override { return record("show"); }
    shell::ShellResult set_focus() override { return record("focus"); }
    shell::ShellResult set_title(std::string_view title) override { return record("title " + std::string(title)); }
    shell::ShellResult minimize() override { return record("minimize"); }
    shell::ShellResult close() override { return record("close"); }
    void* native_handle() const override { return m_native; }

    std::vector<std::string> calls() const;
    // Every operation fails from now on (the commands drop such failures).
    bool fail = false;

private:
    shell::ShellResult record(std::string call);

    std::string m_label = "setup";
    void* m_native;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// The answer of one call, which may come from another thread.
struct Answer {
    shell::Outcome outcome = shell::Outcome::dropped;
    std::string json;
    bool operator==(const Answer&) const = default;
};
void PrintTo(const Answer& answer, std::ostream* out);

// An application with `Shared` as its managed state; tasks run on new threads that the
// destructor joins.
class FakeApp final : public shell::App {
public:
    explicit FakeApp(std::shared_ptr<Shared> shared);
    ~FakeApp() override;

    [[noreturn]] void run(shell::RunEventHandler) override;
    std::expected<std::shared_ptr<shell::Window>, std::string> create_window(const shell::WindowSettings&) override;
    void run_on_main(std::function<void()> fn) override { fn(); }
    void spawn_task(std::string name, std::function<void()> fn) override;
    void exit(int code) override;

    Shared& shared() { return *m_shared; }
    std::size_t tasks_spawned() const;
    // The code of the first exit asked for, waiting for it with a generous limit; absent
    // when none came.
    std::optional<int> wait_exit();

private:
    std::shared_ptr<Shared> m_shared;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_tasks;
    std::mutex m_exit_mutex;  // apart from m_mutex, which the destructor holds while it joins
    std::condition_variable m_exited;
    std::optional<int> m_exit_code;
};

// Makes the calls of a page: every call goes through `dispatch_command`, channels are
// passed as {"channel": n} and resolved by the shell's resolver.
class Page {
public:
    // A run of the window with this context, language and mode; `native_window` is what
    // the window answers as its native handle (a real window when a test needs one).
    Page(SetupContext ctx, std::string language, bool uninstall_mode = false, void* native_window = nullptr);
    ~Page();

    FakeApp& app() { return *m_app; }
    Shared& shared() { return m_app->shared(); }
    const std::shared_ptr<RecordingWindow>& window() { return m_window; }

    // A new channel of the page and the JSON value that passes it.
    std::pair<std::shared_ptr<RecordingChannel>, nlohmann::json> channel();

    struct Call {
        bool handled = false;
        std::shared_ptr<std::optional<Answer>> answer;
        std::shared_ptr<std::mutex> mutex;
        std::shared_ptr<std::condition_variable> cv;
        // The answer, waiting for it when a task gives it (with the same generous limit).
        Answer get() const;
    };
    Call call(std::string command, nlohmann::json args = nlohmann::json::object());
    // call() and get() in one, for commands answered on the spot.
    Answer ask(std::string command, nlohmann::json args = nlohmann::json::object());

private:
    std::shared_ptr<FakeApp> m_app;
    std::shared_ptr<RecordingWindow> m_window;
    std::mutex m_mutex;
    std::map<std::uint64_t, std::shared_ptr<RecordingChannel>> m_channels;
    std::uint64_t m_next_channel = 1;
};

// The text of a JSON string, for comparing answers.
std::string json_text(std::string_view text);

}  // namespace zarvo::test
