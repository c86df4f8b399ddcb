// One install driven the way the window drives it: `start_install` through the command
// bridge, its worker thread, and every progress message written and handed to a channel
// that only counts them. tools/bench-install times it against the silent install.
//   zarvo-bench-start-install <folder>
// Prints the number of messages; exit code 0 when the last one was "done".
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "app/commands.hpp"
#include "app/setup_context.hpp"
#include "app/shared.hpp"
#include "engine/i18n.hpp"
#include "shell/shell.hpp"

namespace {

using namespace zarvo;

// Counts every message under one mutex. It keeps the latest message whose text begins exactly with
// a done or failed kind and wakes the waiter. Any other spacing or key order counts only as
// progress.
class CountingChannel final : public shell::Channel {
public:
    shell::ShellResult send(std::string json) override {
        std::lock_guard lock(m_mutex);
        ++m_count;
        if (json.starts_with("{\"kind\":\"done\"") || json.starts_with("{\"kind\":\"failed\"")) {
            m_last = std::move(json);
            m_cv.notify_all();
        }
        return {};
    }
    // Blocks until a final message has arrived, then reports it together with the count of all
    // messages sent by then.
    std::string wait_last(std::size_t& count) {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return !m_last.empty(); });
        count = m_count;
        return m_last;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::size_t m_count = 0;
    std::string m_last;
};

// Runs whatever it is handed through run_on_main or spawn_task at once, on the calling thread. It
// refuses to create a window, and aborts if asked to run an event loop or exit.
class HeadlessApp final : public shell::App {
public:
    // The commands find the machine's context and language through this Shared state.
    explicit HeadlessApp(std::shared_ptr<Shared> shared) { m_states.manage<Shared>(std::move(shared)); }
    [[noreturn]] void run(shell::RunEventHandler) override { std::abort(); }
    std::expected<std::shared_ptr<shell::Window>, std::string> create_window(const shell::WindowSettings&) override {
        return std::unexpected(std::string("headless"));
    }
    void run_on_main(std::function<void()> fn) override { fn(); }
    void spawn_task(std::string, std::function<void()> fn) override { fn(); }
    void exit(int) override { std::abort(); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zarvo-bench-start-install <folder>\n");
        return 2;
    }
    auto ctx = build_setup_context();
    if (!ctx) {
        std::fprintf(stderr, "%s\n", ctx.error().text.c_str());
        return 1;
    }
    const std::string language(initial_language(*ctx->registry));
    auto shared = std::make_shared<Shared>(std::make_shared<const SetupContext>(std::move(*ctx)), language,
                                           std::string(), false);
    HeadlessApp app(shared);
    auto channel = std::make_shared<CountingChannel>();

    shell::Invocation call;
    call.command = "start_install";
    // The install is described by its target folder, a desktop link and no autostart. The channel
    // callback ignores the channel id 1 it is given and always returns the counting channel.
    call.args = {{"args", {{"dir", argv[1]}, {"desktop", true}, {"autostart", false}}}, {"channel", 1}};
    call.app = &app;
    call.responder = shell::Responder([](shell::Outcome, std::string) {});
    call.channels = [&](const nlohmann::json&) -> std::shared_ptr<shell::Channel> { return channel; };
    // A dispatch that returns false ends the run with exit code 1 before anything is waited for.
    if (!dispatch_command(std::move(call))) return 1;

    std::size_t count = 0;
    const std::string last = channel->wait_last(count);
    std::printf("%zu\n", count);
    // A final message that is not "done" is printed to stderr and gives exit code 1.
    if (!last.starts_with("{\"kind\":\"done\"")) {
        std::fprintf(stderr, "%s\n", last.c_str());
        return 1;
    }
    return 0;
}
