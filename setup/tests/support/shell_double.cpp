/*
 * Test doubles for the shell: a channel and a window that record what the code under test sends
 * them, a FakeApp that runs spawned tasks on threads and keeps the exit code, and a Page that
 * dispatches commands through zarvo::dispatch_command with these doubles. Answers, messages and
 * exit codes are handed over under a mutex with a condition variable. Tests can wait on them with
 * a long timeout that fails the test instead of hanging it. A Page hands its FakeApp to a
 * process-wide list when it goes, so threads that outlive the test still find the app's state.
 */
#include "support/shell_double.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ostream>

#include "app/commands.hpp"
#include "engine/json_text.hpp"
#include "shell/task.hpp"

namespace zarvo::test {
namespace {

// Far beyond any worker's or task's course; reached only when one never ends.
constexpr auto kNeverReached = std::chrono::minutes(5);

// Apps outlive their test: a detached worker may still be releasing its job after its
// final message, so the state it points to is never freed while the program runs.
// Pages may end on several threads at once.
void retire(std::shared_ptr<FakeApp> app) {
    // Function-local statics, made on first use, shared by every Page and never cleared before the
    // program ends.
    static std::mutex mutex;
    static std::vector<std::shared_ptr<FakeApp>> apps;
    std::lock_guard guard(mutex);
    apps.push_back(std::move(app));
}

}  // namespace

// The count given to on_send is the position this message would take, 1 for the first. on_send
// runs without the lock, so it may call messages() without deadlock.
shell::ShellResult RecordingChannel::send(std::string json) {
    const nlohmann::json message = nlohmann::json::parse(json);
    std::size_t count = 0;
    {
        std::lock_guard lock(m_mutex);
        count = m_messages.size() + 1;
    }
    if (on_send) on_send(message, count);
    {
        std::lock_guard lock(m_mutex);
        // A refused message is not stored, yet it can still mark the stream final, and the sender
        // gets an error.
        if (!refuse) m_messages.push_back(json);
        const std::string kind = message.value("kind", "");
        if (kind == "done" || kind == "failed") m_final = true;
    }
    m_cv.notify_all();
    if (refuse) return std::unexpected(std::string("the page is gone"));
    return {};
}

std::vector<std::string> RecordingChannel::messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::vector<std::string> RecordingChannel::wait_final() {
    std::unique_lock lock(m_mutex);
    // Waits for a done or failed message. On timeout it records a failure and returns what
    // arrived.
    if (!m_cv.wait_for(lock, kNeverReached, [&] { return m_final; })) {
        ADD_FAILURE() << "no final message arrived";
    }
    return m_messages;
}

std::vector<std::string> RecordingWindow::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

shell::ShellResult RecordingWindow::record(std::string call) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
    // The call is recorded even when fail makes it return an error.
    if (fail) return std::unexpected(std::string("the window is gone"));
    return {};
}

void PrintTo(const Answer& answer, std::ostream* out) {
    // The names are indexed by the outcome's integer value.
    static const char* names[] = {"resolved", "rejected", "dropped"};
    *out << names[static_cast<int>(answer.outcome)] << " " << answer.json;
}

// The same Shared state is kept in m_shared and also handed to m_states under its type.
FakeApp::FakeApp(std::shared_ptr<Shared> shared) : m_shared(shared) { m_states.manage<Shared>(std::move(shared)); }

// Joins every task thread. Pages retire their apps rather than freeing them, so for those apps
// this runs only when the retired list goes at program exit.
FakeApp::~FakeApp() {
    std::lock_guard lock(m_mutex);
    for (std::thread& t : m_tasks) t.join();
}

void FakeApp::run(shell::RunEventHandler) {
    ADD_FAILURE() << "the tests run no event loop";
    // Aborts rather than returning, because a test that reaches an event loop cannot go on.
    std::abort();
}

std::expected<std::shared_ptr<shell::Window>, std::string> FakeApp::create_window(const shell::WindowSettings&) {
    return std::unexpected(std::string("no windows in this test"));
}

// Each task starts on its own thread at once, and tasks_spawned counts it.
void FakeApp::spawn_task(std::string name, std::function<void()> fn) {
    std::lock_guard lock(m_mutex);
    // Inside the shell's own task boundary, as the backends run their tasks.
    m_tasks.emplace_back([name = std::move(name), fn = std::move(fn)]() mutable { shell::run_task(name, std::move(fn)); });
}

void FakeApp::exit(int code) {
    std::lock_guard lock(m_exit_mutex);
    // Only the first exit code is kept; later calls still wake waiters.
    if (!m_exit_code) m_exit_code = code;
    m_exited.notify_all();
}

std::optional<int> FakeApp::wait_exit() {
    std::unique_lock lock(m_exit_mutex);
    // Gives up after 60 seconds and answers nullopt when no exit came.
    m_exited.wait_for(lock, std::chrono::seconds(60), [&] { return m_exit_code.has_value(); });
    return m_exit_code;
}

std::size_t FakeApp::tasks_spawned() const {
    std::lock_guard lock(m_mutex);
    return m_tasks.size();
}

// The FakeApp's Shared state gets the context, the language, a fixed path and the uninstall flag.
// The window records calls and holds native_window.
Page::Page(SetupContext ctx, std::string language, bool uninstall_mode, void* native_window)
    : m_app(std::make_shared<FakeApp>(std::make_shared<Shared>(
          std::make_shared<const SetupContext>(std::move(ctx)), std::move(language),
          "C:\\Temp\\Zarvo-Setup-WebView-1", uninstall_mode))),
      m_window(std::make_shared<RecordingWindow>(native_window)) {}

// The app is retired rather than freed, so tasks that are still running keep a valid app.
Page::~Page() { retire(std::move(m_app)); }

// Each call takes the next id. The returned {"__channel": id} is what a test puts into command
// args, and invocation.channels resolves it back to this channel.
std::pair<std::shared_ptr<RecordingChannel>, nlohmann::json> Page::channel() {
    std::lock_guard lock(m_mutex);
    const std::uint64_t id = m_next_channel++;
    auto channel = std::make_shared<RecordingChannel>();
    m_channels[id] = channel;
    return {channel, nlohmann::json{{"__channel", id}}};
}

// The answer slot, mutex and condition variable are shared, so the responder can fill them from
// any thread even after this Call is gone. The channels lookup captures this, so it needs the Page
// alive.
Page::Call Page::call(std::string command, nlohmann::json args) {
    Call out;
    out.answer = std::make_shared<std::optional<Answer>>();
    out.mutex = std::make_shared<std::mutex>();
    out.cv = std::make_shared<std::condition_variable>();
    shell::Invocation invocation;
    invocation.command = std::move(command);
    invocation.args = std::move(args);
    invocation.window = m_window;
    invocation.app = m_app.get();
    invocation.responder = shell::Responder([answer = out.answer, mutex = out.mutex, cv = out.cv](
                                                shell::Outcome outcome, std::string json) {
        {
            std::lock_guard lock(*mutex);
            *answer = Answer{outcome, std::move(json)};
        }
        cv->notify_all();
    });
    // Resolves only an object whose __channel is an unsigned number naming a channel of this Page;
    // anything else gives nullptr.
    invocation.channels = [this](const nlohmann::json& value) -> std::shared_ptr<shell::Channel> {
        if (!value.is_object() || !value.contains("__channel") || !value["__channel"].is_number_unsigned())
            return nullptr;
        std::lock_guard lock(m_mutex);
        auto it = m_channels.find(value["__channel"].get<std::uint64_t>());
        return it == m_channels.end() ? nullptr : it->second;
    };
    // handled is whatever dispatch_command returns. The answer itself may come later, from another
    // thread.
    out.handled = zarvo::dispatch_command(std::move(invocation));
    return out;
}

Answer Page::ask(std::string command, nlohmann::json args) { return call(std::move(command), std::move(args)).get(); }

Answer Page::Call::get() const {
    std::unique_lock lock(*mutex);
    if (!cv->wait_for(lock, kNeverReached, [&] { return answer->has_value(); })) {
        ADD_FAILURE() << "the call was never answered";
        // On timeout the failure is recorded and an empty Answer is returned.
        return {};
    }
    return **answer;
}

// Gives text as a JSON string literal through append_json_string, ready to compare with what a
// channel recorded.
std::string json_text(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

}  // namespace zarvo::test
