/*
 * Holds the parts of the shell that both backends share: the answer slot of a page call, the
 * readers that take typed arguments out of a call's JSON object, the state registry keyed by type,
 * and the builder that collects the application's parts. A Responder hands its sink to the first
 * resolve or reject and clears it, so later answers do nothing. A slot that is destroyed or
 * assigned over while it still holds its sink reports dropped. Each argument reader returns either
 * the value or an error text that names the command and the argument, ready for rejecting the
 * call.
 */
#include "shell/shell.hpp"

#include "engine/fatal.hpp"

namespace zarvo::shell {

// Assigning over a slot that is still unanswered reports that slot's call as dropped before the
// other sink is taken. The self-check keeps a slot from dropping its own call.
Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        if (m_sink) m_sink(Outcome::dropped, {});
        m_sink = std::move(other.m_sink);
        other.m_sink = nullptr;
    }
    return *this;
}

Responder::~Responder() {
    if (m_sink) m_sink(Outcome::dropped, {});
}

void Responder::resolve(std::string json) {
    if (!m_sink) return;
    // The sink is moved out and cleared before it runs, so a resolve, a reject or the destructor
    // reached from inside the sink finds no sink and does nothing.
    auto sink = std::move(m_sink);
    m_sink = nullptr;
    sink(Outcome::resolved, std::move(json));
}

void Responder::reject(std::string json) {
    if (!m_sink) return;
    auto sink = std::move(m_sink);
    m_sink = nullptr;
    sink(Outcome::rejected, std::move(json));
}

void Responder::reject_text(std::string_view text) {
    // The replace handler turns invalid UTF-8 in `text` into replacement characters instead of
    // letting dump throw.
    reject(nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// With command check_dir, argument dir and why "missing required argument", the result is: invalid
// argument `dir` of command `check_dir`: missing required argument.
std::string argument_error(const Invocation& call, std::string_view arg, std::string_view why) {
    std::string text = "invalid argument `";
    text += arg;
    text += "` of command `";
    text += call.command;
    text += "`: ";
    text += why;
    return text;
}

std::string command_not_found(std::string_view command) {
    return "command `" + std::string(command) + "` not found";
}

namespace {

const nlohmann::json* member(const Invocation& call, std::string_view name) {
    // Arguments that are not an object have no members, so every named argument reads as missing.
    if (!call.args.is_object()) return nullptr;
    auto it = call.args.find(std::string(name));
    return it == call.args.end() ? nullptr : &*it;
}

std::string wrong_type(const Invocation& call, std::string_view name, const nlohmann::json& v,
                       std::string_view expected) {
    return argument_error(call, name,
                          "expected " + std::string(expected) + ", found " + json_type_name(v));
}

}  // namespace

const char* json_type_name(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "a boolean";
        case nlohmann::json::value_t::string: return "a string";
        case nlohmann::json::value_t::array: return "an array";
        case nlohmann::json::value_t::object: return "an object";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float: return "a number";
        default: return "another value";
    }
}

std::expected<const nlohmann::json*, std::string> json_arg(const Invocation& call, std::string_view name) {
    const nlohmann::json* v = member(call, name);
    if (!v) return std::unexpected(argument_error(call, name, "missing required argument"));
    return v;
}

std::expected<std::string, std::string> string_arg(const Invocation& call, std::string_view name) {
    auto v = json_arg(call, name);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string()) return std::unexpected(wrong_type(call, name, **v, "a string"));
    return (*v)->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_string_arg(const Invocation& call,
                                                                           std::string_view name) {
    const nlohmann::json* v = member(call, name);
    // An absent member and null both give an empty optional rather than an error; any other type
    // that is not a string is an error.
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return std::unexpected(wrong_type(call, name, *v, "a string or null"));
    return std::optional<std::string>(v->get<std::string>());
}

std::expected<bool, std::string> bool_arg(const Invocation& call, std::string_view name) {
    auto v = json_arg(call, name);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_boolean()) return std::unexpected(wrong_type(call, name, **v, "a boolean"));
    return (*v)->get<bool>();
}

std::expected<std::shared_ptr<Channel>, std::string> channel_arg(const Invocation& call,
                                                                  std::string_view name) {
    auto v = json_arg(call, name);
    if (!v) return std::unexpected(v.error());
    // Without a resolver no value can become a channel, so the argument fails with the same error
    // as a value the resolver refuses.
    std::shared_ptr<Channel> channel = call.channels ? call.channels(**v) : nullptr;
    if (!channel) return std::unexpected(argument_error(call, name, "expected a channel"));
    return channel;
}

void StateRegistry::add(std::type_index type, std::shared_ptr<void> value) {
    // emplace keeps an existing entry and reports false, so a second registration of a type is
    // fatal instead of replacing the first.
    if (!m_values.emplace(type, std::move(value)).second) {
        fatal(std::string("state of type ") + type.name() + " is already managed");
    }
}

void* StateRegistry::get(std::type_index type) const {
    auto it = m_values.find(type);
    if (it == m_values.end()) {
        fatal(std::string("state of type ") + type.name() + " requested but never managed");
    }
    return it->second.get();
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    m_parts.invoke_handler = std::move(handler);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
    m_parts.window_event_handler = std::move(handler);
    return *this;
}

Builder& Builder::on_web_view_ended(WebViewEndedHandler handler) {
    m_parts.web_view_ended_handler = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    m_parts.setup_hook = std::move(hook);
    return *this;
}

Builder& Builder::data_directory(std::string dir) {
    m_parts.data_directory = std::move(dir);
    return *this;
}

std::expected<std::unique_ptr<App>, std::string> Builder::build(Context context) && {
    return build_backend_app(std::move(m_parts), std::move(context));
}

}  // namespace zarvo::shell
