// libFuzzer entry for the bridge's reading of a page message: any text the page posts
// must end in exactly one of a dropped message, a drag, the rejection of a call that
// cannot be read, or one call of the handler answered once; never in an exception that
// escapes. What the text holds, read again on its own, decides which one it must be.
// The reading must be linear in the length of the text: tools/fuzz gives each input of up
// to a little over the bridge's length limit a time limit that a quadratic reading
// exceeds.
// The same input also goes to the reading of a posted string from the engine's JSON form
// of it: the text written in that form comes back whole, and the input's bytes taken as
// UTF-16 read as the library reads them.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "os/text.hpp"
#include "shell/bridge.hpp"
#include "shell/shell.hpp"
#include "shell/web_message.hpp"

namespace zarvo::shell {

// The bridge's file also holds the shell's builder, which names the backend; the fuzzer
// builds no application.
std::expected<std::unique_ptr<App>, std::string> build_backend_app(AppParts, Context) {
    return std::unexpected(std::string("no window shell in the fuzzer"));
}

}  // namespace zarvo::shell

namespace {

using namespace zarvo::shell;

// An application whose main thread is the fuzzer's own: posted functions wait in a queue
// until the input has been handed over, as on the real main thread.
class QueueApp final : public App {
public:
    [[noreturn]] void run(RunEventHandler) override { __builtin_trap(); }
    std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowSettings&) override {
        return std::unexpected(std::string("no windows here"));
    }
    void run_on_main(std::function<void()> fn) override { m_queue.push_back(std::move(fn)); }
    // The bridge starts no tasks and ends no runs.
    void spawn_task(std::string, std::function<void()>) override { __builtin_trap(); }
    void exit(int) override { __builtin_trap(); }

    void drain() {
        while (!m_queue.empty()) {
            std::function<void()> fn = std::move(m_queue.front());
            m_queue.pop_front();
            fn();
        }
    }

private:
    std::deque<std::function<void()>> m_queue;
};

// The setup window, which the context grants the drag.
class SetupWindow final : public Window {
public:
    const std::string& label() const override { return m_label; }
    ShellResult show() override { return {}; }
    ShellResult set_focus() override { return {}; }
    ShellResult set_title(std::string_view) override { return {}; }
    ShellResult minimize() override { return {}; }
    ShellResult close() override { return {}; }
    void* native_handle() const override { return nullptr; }

private:
    std::string m_label = "setup";
};

// What one call that reached the handler looked like.
struct HandledCall {
    std::string command;
    bool args_object = false;
    std::vector<std::string> arg_names;  // the top-level members only: `args` may nest deep
};

std::vector<std::string> member_names(const nlohmann::json& object) {
    std::vector<std::string> names;
    for (const auto& [name, value] : object.items()) names.push_back(name);
    return names;
}

struct Wire {
    QueueApp app;
    Context context;
    std::vector<std::string> posted;
    int drags = 0;
    std::vector<HandledCall> calls;
    std::unique_ptr<Bridge> bridge;
    std::shared_ptr<Window> window = std::make_shared<SetupWindow>();

    Wire() {
        context.capabilities.push_back({"default", {"setup"}, {"start_dragging"}});
        bridge = std::make_unique<Bridge>(
            app, context,
            [this](Invocation&& call) {
                calls.push_back({call.command, call.args.is_object(), member_names(call.args)});
                call.responder.resolve("null");
                return true;
            },
            [this](std::string text) { posted.push_back(std::move(text)); }, [this](Window&) { ++drags; });
    }
};

// One answer the page received: its call id, whether it resolved, and its value.
struct Answer {
    std::uint64_t id = 0;
    bool ok = false;
    nlohmann::json value;
};

Answer read_answer(const std::string& text) {
    const nlohmann::json envelope = nlohmann::json::parse(text, nullptr, false);
    if (!envelope.is_object() || envelope.size() != 3 || !envelope.contains("answer") ||
        !envelope["answer"].is_number_unsigned() || !envelope.contains("ok") || !envelope["ok"].is_boolean() ||
        !envelope.contains("value")) {
        __builtin_trap();
    }
    // Compact, as every text sent to the page is.
    if (envelope.dump() != text) __builtin_trap();
    return {envelope["answer"].get<std::uint64_t>(), envelope["ok"].get<bool>(), envelope["value"]};
}

// A rejection of the bridge's own that names the reason, in the library's words without
// its prefix.
bool is_unreadable_rejection(const Answer& answer) {
    constexpr std::string_view kPrefix = "unreadable call: ";
    if (answer.ok || !answer.value.is_string()) return false;
    const std::string& why = answer.value.get_ref<const std::string&>();
    return why.size() > kPrefix.size() && why.starts_with(kPrefix) && why.find("[json.exception") == std::string::npos;
}

// What a text longer than the bridge reads as a call must give: no call and no drag; it is
// dropped, or its call is rejected as too long. The id rejected must stand as a number in
// the part of the text read for it.
void check_too_long(const Wire& wire, std::string_view text) {
    if (!wire.calls.empty() || wire.drags != 0 || wire.posted.size() > 1) __builtin_trap();
    if (wire.posted.empty()) return;
    const Answer answer = read_answer(wire.posted[0]);
    if (answer.ok || answer.value != "unreadable call: too long (more than 1048576 bytes)") __builtin_trap();
    const std::string digits = std::to_string(answer.id);
    const std::string_view part = text.substr(0, kPageIdSearchLength);
    bool found = false;
    for (auto at = part.find(digits); at != std::string_view::npos && !found; at = part.find(digits, at + 1)) {
        const auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
        found = (at == 0 || !digit(at - 1)) && !digit(at + digits.size());
    }
    if (!found) __builtin_trap();
}

// What a text with a NUL must give: no JSON text holds a bare NUL, so no call and no drag;
// it is dropped, or its call is rejected with where the first NUL stands.
void check_with_nul(const Wire& wire, std::size_t nul) {
    if (!wire.calls.empty() || wire.drags != 0 || wire.posted.size() > 1) __builtin_trap();
    if (wire.posted.empty()) return;
    const Answer answer = read_answer(wire.posted[0]);
    if (answer.ok || answer.value != "unreadable call: a NUL character at byte " + std::to_string(nul)) __builtin_trap();
}

// What the text must give, when it reads as JSON on its own.
void check_readable(const Wire& wire, const nlohmann::json& message) {
    const bool object = message.is_object();
    if (object && message.contains("drag")) {
        if (wire.drags != 1 || !wire.calls.empty() || !wire.posted.empty()) __builtin_trap();
        return;
    }
    if (wire.drags != 0) __builtin_trap();
    if (!object || !message.contains("id") || !message["id"].is_number_unsigned()) {
        if (!wire.calls.empty() || !wire.posted.empty()) __builtin_trap();
        return;
    }
    const std::uint64_t id = message["id"].get<std::uint64_t>();
    if (wire.posted.size() != 1) __builtin_trap();
    const Answer answer = read_answer(wire.posted[0]);
    if (answer.id != id) __builtin_trap();
    const auto cmd = message.find("cmd");
    const auto args = message.find("args");
    const bool call = cmd != message.end() && cmd->is_string() &&
                      (args == message.end() || args->is_null() || args->is_object());
    if (!call) {
        if (!wire.calls.empty() || !is_unreadable_rejection(answer)) __builtin_trap();
        return;
    }
    if (wire.calls.size() != 1 || !answer.ok || !answer.value.is_null()) __builtin_trap();
    const HandledCall& handled = wire.calls[0];
    if (handled.command != cmd->get_ref<const std::string&>() || !handled.args_object) __builtin_trap();
    const std::vector<std::string> names =
        args == message.end() || args->is_null() ? std::vector<std::string>{} : member_names(*args);
    if (handled.arg_names != names) __builtin_trap();
}

// The engine's JSON form of a posted string. The text written by the library comes back
// byte for byte, NULs included; and any UTF-16 read as one string literal gives what the
// library reads from it, where the library judges it at all (it takes a NUL for the end
// of its input, and refuses an unpaired surrogate escape that this reading replaces).
void check_json_form(std::string_view text) {
    if (zarvo::text::is_valid_utf8(text)) {
        const std::u16string json = zarvo::text::to_utf16(nlohmann::json(std::string(text)).dump());
        if (text_of_json_string(json) != text) __builtin_trap();
    }
    std::u16string units(text.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(static_cast<std::uint8_t>(text[2 * i]) |
                                         static_cast<std::uint8_t>(text[2 * i + 1]) << 8);
    }
    const std::optional<std::string> read = text_of_json_string(units);
    if (read && !zarvo::text::is_valid_utf8(*read)) __builtin_trap();
    if (units.find(u'\0') != std::u16string::npos) return;
    const nlohmann::json library = nlohmann::json::parse(zarvo::text::from_utf16_lossy(units), nullptr, false);
    if (library.is_discarded()) return;
    if (library.is_string() ? read != library.get_ref<const std::string&>() : read.has_value()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_json_form(text);
    Wire wire;
    // An exception that escapes here ends the run as a crash.
    wire.bridge->on_page_message(text, wire.window);
    // Nothing reaches the page before the main thread runs.
    if (!wire.posted.empty()) __builtin_trap();
    wire.app.drain();

    if (text.size() > kLongestPageMessage) {
        check_too_long(wire, text);
        return 0;
    }
    // The library's reading takes a NUL for the end of the text: it cannot judge these.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        check_with_nul(wire, nul);
        return 0;
    }
    const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_discarded()) {
        check_readable(wire, message);
        return 0;
    }
    // Text that is no JSON makes no call and no drag; it is dropped, or its call is
    // rejected with the reason.
    if (!wire.calls.empty() || wire.drags != 0 || wire.posted.size() > 1) __builtin_trap();
    if (wire.posted.size() == 1 && !is_unreadable_rejection(read_answer(wire.posted[0]))) __builtin_trap();
    return 0;
}
