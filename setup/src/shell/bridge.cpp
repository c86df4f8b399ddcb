#include "shell/bridge.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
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

// The handler of the library's SAX reading of a page message. Each value goes straight
// into the container that is open at that point, as the library's own plain reading
// does, so the work is linear in the length of the text; the library's reading with a
// callback scans a whole container at every object that closes in it, which is
// quadratic. Alongside, it notes the top-level call id and the keys repeated in a record
// argument as they come. Without `build` it notes the id only.
class MessageReader {
public:
    using json = nlohmann::json;

    MessageReader(PageMessage& out, bool build) : m_out(out), m_build(build) {}

    bool null() { return scalar(nullptr); }
    bool boolean(bool value) { return scalar(value); }
    bool number_integer(json::number_integer_t value) { return scalar(value); }
    bool number_unsigned(json::number_unsigned_t value) {
        if (at_top_member() && m_top_key == "id") m_out.id = value;
        return scalar(value);
    }
    bool number_float(json::number_float_t value, const std::string&) { return scalar(value); }
    bool string(std::string& value) { return scalar(std::move(value)); }
    // JSON text holds no binary values.
    bool binary(json::binary_t& value) { return scalar(std::move(value)); }

    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& key) {
        if (m_depth == 1) {
            // A later "id" replaces an earlier one, as in the parsed value; one whose value
            // is not a plain number (an object, say) leaves none.
            if (key == "id") m_out.id.reset();
            m_top_key = key;
        } else if (m_depth == 2) {
            m_args_key = key;
        }
        if (!m_build) return true;
        json& object = *m_open.back();
        // A key already in the object was given before: the library's own reading keeps
        // the later value, and so does this one.
        if (in_record() && object.contains(key)) m_out.repeated.emplace_back(m_args_key, key);
        m_member = &object[std::move(key)];
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        m_out.why = library_reason(e);
        return false;
    }

private:
    // Directly in the top-level object, where the call's id, command and arguments are.
    bool at_top_member() const { return m_depth == 1 && m_object[0]; }
    // In an object that is a member of the object that is the top-level "args".
    bool in_record() const {
        return m_depth == 3 && m_object[0] && m_top_key == "args" && m_object[1] && m_object[2];
    }

    // Puts a value made of `made` where the text has it: the top level, the end of the
    // open array, or the member of the open object that the last key named.
    template <class Made>
    json* place(Made&& made) {
        if (m_open.empty()) {
            m_out.value = json(std::forward<Made>(made));
            return &m_out.value;
        }
        json& parent = *m_open.back();
        if (parent.is_array()) return &parent.emplace_back(std::forward<Made>(made));
        *m_member = json(std::forward<Made>(made));
        return m_member;
    }

    template <class Made>
    bool scalar(Made&& made) {
        if (m_build) place(std::forward<Made>(made));
        return true;
    }

    // An array's element that is open stays the last one until it closes, and an object's
    // member stays where it is, so the pointers held stay good.
    bool open(json::value_t type) {
        if (m_depth < m_object.size()) m_object[m_depth] = type == json::value_t::object;
        ++m_depth;
        if (m_build) m_open.push_back(place(type));
        return true;
    }

    bool close() {
        --m_depth;
        if (m_build) m_open.pop_back();
        return true;
    }

    PageMessage& m_out;
    const bool m_build;
    std::size_t m_depth = 0;            // how many containers are open
    std::array<bool, 3> m_object{};     // whether the outermost three of them are objects
    std::vector<json*> m_open;          // the containers open when built, the outermost first
    json* m_member = nullptr;           // where the next value in the innermost open object goes
    std::string m_top_key;              // the last key met in the top-level object
    std::string m_args_key;             // the last key met in the object one level below it
};

// Reads `text` with `reader` in one pass. Whatever the reading meets (a syntax error, a
// number beyond the range of a double) or throws (memory running out) ends it with the
// reason, keeping what was met before: the id still names the call to reject.
bool read_with(MessageReader& reader, std::string_view text, PageMessage& out) {
    try {
        if (nlohmann::json::sax_parse(text, &reader)) return true;
    } catch (const nlohmann::json::exception& e) {
        out.why = library_reason(e);
    } catch (const std::exception& e) {
        out.why = e.what();
    }
    if (out.why.empty()) out.why = "the text could not be read";
    return false;
}

// Whether `c` can stand in a number's token, which unlike the other tokens has no mark
// of its end.
bool in_number(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The call id of a message too long to be read as a call, from its first
// kPageIdSearchLength bytes read as a message cut there; a number that the cut splits
// counts as not given (its first digits are not its value).
std::optional<std::uint64_t> id_near_start(std::string_view text) {
    std::size_t cut = std::min(text.size(), kPageIdSearchLength);
    if (cut < text.size() && in_number(text[cut])) {
        while (cut > 0 && in_number(text[cut - 1])) --cut;
    }
    PageMessage out;
    MessageReader reader(out, false);
    read_with(reader, text.substr(0, cut), out);
    return out.id;
}

}  // namespace

PageMessage read_page_message(std::string_view text) {
    PageMessage out;
    MessageReader reader(out, true);
    if (!read_with(reader, text, out)) out.value = nlohmann::json::value_t::discarded;
    return out;
}

void Bridge::reject_unreadable(std::uint64_t call_id, std::string_view why) {
    const nlohmann::json text = "unreadable call: " + std::string(why);
    std::string envelope =
        answer_envelope(call_id, false, text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    m_app.run_on_main([post = m_post, envelope = std::move(envelope)]() mutable { (*post)(std::move(envelope)); });
}

void Bridge::on_page_message(std::string_view text, const std::shared_ptr<Window>& window) {
    // A message too long to be a call of the page is not read as one, so that what a page
    // can post costs the main thread little; its call, if it can be told, is rejected.
    if (text.size() > kLongestPageMessage) {
        if (const auto call_id = id_near_start(text)) {
            reject_unreadable(*call_id, "too long (more than " + std::to_string(kLongestPageMessage) + " bytes)");
        }
        return;
    }
    // The JSON reader takes a NUL for the end of its input, and would read a call where
    // the message goes on after it. No JSON text holds a bare NUL: such a message is no
    // call, and only what comes before the NUL is read, for the id of the call to reject.
    const std::size_t nul = text.find('\0');
    PageMessage parsed = read_page_message(text.substr(0, nul));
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
