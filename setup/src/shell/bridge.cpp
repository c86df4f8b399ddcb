#include "shell/bridge.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "shell/fatal_guard.hpp"

extern "C" const unsigned char zarvo_res_script_interface[], zarvo_res_script_interface_end[];

namespace zarvo::shell {
namespace {

constexpr std::string_view kDragPermission = "start_dragging";

// A channel of the page: each send posts one envelope through the main thread, so
// the messages of one sending thread keep their order.
class PageChannel final : public Channel {
public:
    PageChannel(App& app, std::uint64_t id, std::shared_ptr<std::function<void(std::string)>> post)
        : m_app(app), m_id(id), m_post(std::move(post)) {}

    ShellResult send(std::string json) override {
        if (!nlohmann::json::accept(json)) return std::unexpected(std::string("channel message is not JSON"));
        m_app.run_on_main([post = m_post, text = Bridge::channel_envelope(m_id, json)]() mutable {
            (*post)(std::move(text));
        });
        return {};
    }

private:
    App& m_app;
    std::uint64_t m_id;
    std::shared_ptr<std::function<void(std::string)>> m_post;
};

}  // namespace

Bridge::Bridge(App& app, const Context& context, InvokeHandler handler, std::function<void(std::string)> post,
               std::function<void(Window&)> start_drag)
    : m_app(app),
      m_context(context),
      m_handler(std::move(handler)),
      m_post(std::make_shared<std::function<void(std::string)>>(std::move(post))),
      m_start_drag(std::move(start_drag)) {}

std::string Bridge::answer_envelope(std::uint64_t id, bool ok, std::string_view json) {
    std::string text = "{\"answer\":" + std::to_string(id) + ",\"ok\":" + (ok ? "true" : "false") + ",\"value\":";
    text += json;
    text += '}';
    return text;
}

std::string Bridge::channel_envelope(std::uint64_t id, std::string_view json) {
    std::string text = "{\"channel\":" + std::to_string(id) + ",\"message\":";
    text += json;
    text += '}';
    return text;
}

bool Bridge::drag_granted(const Window& window) const {
    return std::ranges::any_of(m_context.capabilities, [&](const Capability& c) {
        return std::ranges::find(c.window_labels, window.label()) != c.window_labels.end() &&
               std::ranges::find(c.permissions, kDragPermission) != c.permissions.end();
    });
}

namespace {

// A page message as read: the parsed value, the keys given twice in an object that is a
// member of its "args" (a record argument: JSON allows them, the parsed value keeps the
// later one, and a record reader must be able to refuse them), and the call id met at the
// top level before the text ended or broke off. `why` says why the text could not be
// read; the value is then discarded.
struct PageMessage {
    nlohmann::json value;
    std::vector<std::pair<std::string, std::string>> repeated;
    std::optional<std::uint64_t> id;
    std::string why;
};

// Why the library could not read a text, in its own words without its prefix
// ("[json.exception.parse_error.101] ") and without the page's text that it quotes.
std::string library_reason(const nlohmann::json::exception& e) {
    std::string_view detail = e.what();
    if (detail.starts_with("[json.exception.")) {
        if (const auto end = detail.find("] "); end != std::string_view::npos) detail.remove_prefix(end + 2);
    }
    if (const auto quote = detail.find("; last read:"); quote != std::string_view::npos) detail = detail.substr(0, quote);
    return std::string(detail);
}

// Reads a page message in one pass. Whatever the reading throws (a syntax error, a
// number beyond the range of a double, a value of an unexpected type) ends it with the
// reason, keeping what was met before: the id still names the call to reject.
PageMessage parse_page_message(std::string_view text) {
    struct Level {
        bool object = false;
        std::string key;  // the last key met in this object
        std::unordered_set<std::string> keys;
    };
    PageMessage out;
    std::vector<Level> levels;
    auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        const bool top_member = levels.size() == 1 && levels[0].object;
        switch (event) {
        case E::object_start: levels.emplace_back().object = true; break;
        case E::array_start: levels.push_back({}); break;
        case E::object_end:
        case E::array_end:
            if (!levels.empty()) levels.pop_back();
            break;
        case E::key:
            if (!levels.empty() && parsed.is_string()) {
                Level& level = levels.back();
                level.key = parsed.get<std::string>();
                const bool in_record = levels.size() == 3 && levels[0].object && levels[0].key == "args" &&
                                       levels[1].object;
                if (!level.keys.insert(level.key).second && in_record) out.repeated.emplace_back(levels[1].key, level.key);
                // A later "id" replaces an earlier one, as in the parsed value; one that is
                // not a plain number (an object, say) leaves none.
                if (top_member && level.key == "id") out.id.reset();
            }
            break;
        case E::value:
            if (top_member && levels[0].key == "id" && parsed.is_number_unsigned()) out.id = parsed.get<std::uint64_t>();
            break;
        }
        return true;
    };
    try {
        out.value = nlohmann::json::parse(text, callback);
    } catch (const nlohmann::json::exception& e) {
        out.value = nlohmann::json::value_t::discarded;
        out.why = library_reason(e);
    } catch (const std::exception& e) {
        out.value = nlohmann::json::value_t::discarded;
        out.why = e.what();
    }
    return out;
}

}  // namespace

void Bridge::reject_unreadable(std::uint64_t call_id, std::string_view why) {
    const nlohmann::json text = "unreadable call: " + std::string(why);
    std::string envelope =
        answer_envelope(call_id, false, text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    m_app.run_on_main([post = m_post, envelope = std::move(envelope)]() mutable { (*post)(std::move(envelope)); });
}

void Bridge::on_page_message(std::string_view text, const std::shared_ptr<Window>& window) {
    // The JSON reader takes a NUL for the end of its input, and would read a call where
    // the message goes on after it. No JSON text holds a bare NUL: such a message is no
    // call, and only what comes before the NUL is read, for the id of the call to reject.
    const std::size_t nul = text.find('\0');
    PageMessage parsed = parse_page_message(text.substr(0, nul));
    if (nul != std::string_view::npos) {
        if (parsed.id) reject_unreadable(*parsed.id, "a NUL character at byte " + std::to_string(nul));
        return;
    }
    nlohmann::json& msg = parsed.value;
    // A message that cannot be read as a call but names the call it stands for gets that
    // call rejected, so that the page's promise settles; without an id there is no call
    // to answer, and the message is dropped.
    if (msg.is_discarded()) {
        if (parsed.id) reject_unreadable(*parsed.id, parsed.why);
        return;
    }
    if (!msg.is_object()) return;
    if (msg.contains("drag")) {
        if (window && drag_granted(*window) && m_start_drag) m_start_drag(*window);
        return;
    }
    auto id = msg.find("id");
    if (id == msg.end() || !id->is_number_unsigned()) return;
    const std::uint64_t call_id = id->get<std::uint64_t>();
    auto cmd = msg.find("cmd");
    if (cmd == msg.end()) return reject_unreadable(call_id, "it names no command");
    if (!cmd->is_string())
        return reject_unreadable(call_id, std::string("its command is ") + json_type_name(*cmd) + ", not a string");
    auto args = msg.find("args");
    if (args != msg.end() && !args->is_object() && !args->is_null())
        return reject_unreadable(call_id, std::string("its arguments are ") + json_type_name(*args) + ", not an object");

    // The answer travels back through the main thread. Until the handler has returned, a
    // call released unanswered may still be one the handler does not know; the shell's
    // own rejection is then "not found", afterwards "dropped".
    struct Pending {
        std::mutex lock;
        bool handler_returned = false;
        bool dropped_early = false;
    };
    auto pending = std::make_shared<Pending>();
    auto deliver = [app = &m_app, post = m_post, call_id](bool ok, std::string json) {
        app->run_on_main([post, text = answer_envelope(call_id, ok, json)]() mutable { (*post)(std::move(text)); });
    };

    Invocation call;
    call.command = cmd->get<std::string>();
    if (args != msg.end() && args->is_object()) call.args = std::move(*args);
    call.repeated_keys = std::move(parsed.repeated);
    call.window = window;
    call.app = &m_app;
    call.responder = Responder([pending, deliver](Outcome outcome, std::string json) {
        if (outcome == Outcome::dropped) {
            {
                std::lock_guard guard(pending->lock);
                if (!pending->handler_returned) {
                    pending->dropped_early = true;
                    return;
                }
            }
            deliver(false, nlohmann::json("call dropped unanswered").dump());
            return;
        }
        deliver(outcome == Outcome::resolved, std::move(json));
    });
    call.channels = [app = &m_app, post = m_post](const nlohmann::json& value) -> std::shared_ptr<Channel> {
        if (!value.is_object() || value.size() != 1) return nullptr;
        auto it = value.find("__zarvoChannel");
        if (it == value.end() || !it->is_number_unsigned()) return nullptr;
        return std::make_shared<PageChannel>(*app, it->get<std::uint64_t>(), post);
    };

    const std::string name = call.command;
    const bool handled =
        m_handler && fatal_on_exception("the command `" + name + "`", [&] { return m_handler(std::move(call)); });
    bool dropped_early = false;
    {
        std::lock_guard guard(pending->lock);
        pending->handler_returned = true;
        dropped_early = pending->dropped_early;
    }
    // A handler that declines a call may leave it here unanswered, or release it.
    if (!handled && !call.responder.answered()) {
        call.responder.reject_text(command_not_found(name));
    } else if (dropped_early) {
        const std::string why = handled ? std::string("call dropped unanswered") : command_not_found(name);
        deliver(false, nlohmann::json(why).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
}

std::string_view script_interface_source() {
    return {reinterpret_cast<const char*>(zarvo_res_script_interface),
            static_cast<std::size_t>(zarvo_res_script_interface_end - zarvo_res_script_interface)};
}

}  // namespace zarvo::shell
