#pragma once
// The window shell: one web-view window whose page talks to native code, behind one
// interface with two backends (WebView2 on Windows, WebKitGTK on the twin).
//
// What the application gets:
// - a builder that takes managed state, the one invoke handler, the window-event
//   listener and the setup hook, and builds the application from a generated context;
// - the application: an event loop on the main thread that never returns, a way to run
//   a function on the main thread from any thread, async tasks off the main thread,
//   web-view windows made from `WindowSettings`, and managed state fetched by type;
// - page calls (`Invocation`): a command name, one JSON object of arguments, the calling
//   window and an answer slot that is answered once, from any thread;
// - channels: created by the page, passed as an argument, fed one JSON text per send
//   from any thread and delivered to the page in order.
//
// The page side of the contract (the injected script interface) is in
// shell/script_interface.js: `window.zarvo.invoke(name, args)` returns a promise;
// `new window.zarvo.Channel(onmessage)` makes a channel; an element carrying the
// attribute `data-zarvo-drag-region` starts moving the window on a primary-button press
// on the element itself.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zarvo::shell {

// ---------------------------------------------------------------------------------------
// The generated context: everything the shell builds its application from.

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, red-green-blue-alpha
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;  // empty: none
    std::string build;        // empty: none
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::vector<std::string> authors;
    std::string description;
    std::string crate_name;  // the build's package name
};

// One grant of shell operations to the page, for windows whose label matches.
struct Capability {
    std::string identifier;
    std::vector<std::string> window_labels;  // literal labels the grant applies to
    std::vector<std::string> permissions;    // shell operations granted, e.g. "start_dragging"
};

// Looks an asset up by its exact key ("/index.html"); the whole file, decompressed.
using AssetLookup = std::function<std::optional<std::string>(std::string_view key)>;

struct Context {
    std::string product_name;
    std::string main_binary_name;
    std::string identifier;
    std::string version;
    std::vector<std::string> bundle_icons;
    PackageInfo package;
    std::string content_security_policy;
    std::vector<Capability> capabilities;
    AssetLookup assets;
    std::optional<RgbaImage> default_window_icon;
    bool script_interface = true;  // inject the shell's script interface into the page
};

// ---------------------------------------------------------------------------------------
// Windows.

struct WindowSettings {
    std::string label;
    std::string page;  // asset path of the start page, without the leading slash
    std::string title;
    double inner_width = 800;  // logical units, scaled by the monitor's factor
    double inner_height = 600;
    bool centered = false;
    bool resizable = true;
    bool maximizable = true;
    bool decorations = true;
    bool visible = true;
    // A window made hidden waits for `show`. When it is still hidden this long after its
    // page's document has loaded, the shell shows it itself, as `show` then `set_focus`
    // would, so that a page that never asks cannot leave the run without a window. Zero:
    // it waits for `show` however long that takes.
    std::chrono::milliseconds show_unasked_after{0};
    // A window made hidden whose page has not finished loading this long after the window
    // was made is shown the same way, so that a page that never loads (its engine process
    // stopped or stuck) cannot leave the run without a window either. A load that
    // finishes in time hands the window over to `show_unasked_after`. Zero: no such limit.
    std::chrono::milliseconds show_unloaded_after{0};
    std::string user_data_dir;  // Windows path; empty: the engine's default
};

using ShellResult = std::expected<void, std::string>;

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    // Each operation may be called on the main thread; failures are texts.
    // The first `show` puts a hidden window on the screen (centred when its settings ask
    // for it); a window already shown keeps its place, so a late `show` changes nothing.
    virtual ShellResult show() = 0;
    virtual ShellResult set_focus() = 0;
    virtual ShellResult set_title(std::string_view title) = 0;
    virtual ShellResult minimize() = 0;
    // Asks the window to close: the window-event listener first sees a close request
    // that it may refuse.
    virtual ShellResult close() = 0;
    // The native window (an HWND on Windows, a GtkWindow* on the twin), for dialogs that
    // the window owns. Readable from any thread.
    virtual void* native_handle() const = 0;
};

// A close request, refusable by the window-event listener.
class CloseRequest {
public:
    void prevent_close() { m_prevented = true; }
    bool prevented() const { return m_prevented; }

private:
    bool m_prevented = false;
};

enum class WindowEventKind : std::uint8_t { close_requested, destroyed, focused, resized, moved };

struct WindowEvent {
    WindowEventKind kind;
    CloseRequest* close_request = nullptr;  // set for close_requested only
};

enum class RunEventKind : std::uint8_t { ready, exit_requested, exit };

struct RunEvent {
    RunEventKind kind;
};

// ---------------------------------------------------------------------------------------
// Page calls and channels.

// Delivers one JSON text to the page's channel object. Safe from any thread; the
// messages of one channel arrive in the order they were sent.
class Channel {
public:
    virtual ~Channel() = default;
    virtual ShellResult send(std::string json) = 0;
};

// The answer slot of one page call; move-only, answered at most once, from any thread.
// A slot released unanswered tells its sink so (the shell then rejects the call with its
// own error), so the page's promise never hangs.
enum class Outcome : std::uint8_t { resolved, rejected, dropped };

class Responder {
public:
    // Receives the outcome and the JSON text of the value or of the rejection (empty
    // when dropped).
    using Sink = std::function<void(Outcome outcome, std::string json)>;

    Responder() = default;
    explicit Responder(Sink sink) : m_sink(std::move(sink)) {}
    Responder(Responder&& other) noexcept : m_sink(std::move(other.m_sink)) { other.m_sink = nullptr; }
    Responder& operator=(Responder&& other) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void resolve(std::string json);
    void reject(std::string json);
    // Rejects with a JSON string holding `text`.
    void reject_text(std::string_view text);
    bool answered() const { return !m_sink; }

private:
    Sink m_sink;
};

class App;

// Turns a channel argument's JSON value into a channel, or fails.
using ChannelResolver = std::function<std::shared_ptr<Channel>(const nlohmann::json& value)>;

// One call the page made. Moved into the invoke handler, and on into a task or worker.
struct Invocation {
    std::string command;
    nlohmann::json args = nlohmann::json::object();
    std::shared_ptr<Window> window;  // the calling window
    App* app = nullptr;              // lives until the process ends
    Responder responder;
    ChannelResolver channels;
    // Keys that the page's text gave twice inside an object argument, as (argument, key)
    // in the order met; the parsed `args` keeps only the later value of each.
    std::vector<std::pair<std::string, std::string>> repeated_keys;
};

// Reading arguments with the shell's argument errors, which name command and argument.
// A missing member, or one of another JSON type, is an error; for the optional forms an
// absent member and null both give nothing.
std::string argument_error(const Invocation& call, std::string_view arg, std::string_view why);
// How argument errors name the type of a JSON value: "a string", "an object", ...
const char* json_type_name(const nlohmann::json& v);
std::expected<std::string, std::string> string_arg(const Invocation& call, std::string_view name);
std::expected<std::optional<std::string>, std::string> optional_string_arg(const Invocation& call,
                                                                           std::string_view name);
std::expected<bool, std::string> bool_arg(const Invocation& call, std::string_view name);
std::expected<std::shared_ptr<Channel>, std::string> channel_arg(const Invocation& call,
                                                                  std::string_view name);
// The raw member, for records the application reads itself; missing is an error.
std::expected<const nlohmann::json*, std::string> json_arg(const Invocation& call, std::string_view name);

// The rejection of a command that no handler knows.
std::string command_not_found(std::string_view command);

// ---------------------------------------------------------------------------------------
// State managed by the shell, fetched by type; a second registration of one type, and a
// fetch of a type never registered, are fatal.

class StateRegistry {
public:
    template <class T>
    void manage(std::shared_ptr<T> value) {
        add(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
    }
    template <class T>
    T& state() const {
        return *static_cast<T*>(get(std::type_index(typeid(T))));
    }
    template <class T>
    std::shared_ptr<T> try_state() const {
        auto it = m_values.find(std::type_index(typeid(T)));
        if (it == m_values.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    void add(std::type_index type, std::shared_ptr<void> value);
    void* get(std::type_index type) const;

    std::unordered_map<std::type_index, std::shared_ptr<void>> m_values;
};

// ---------------------------------------------------------------------------------------
// The application and its builder.

using InvokeHandler = std::function<bool(Invocation&& call)>;
using WindowEventHandler = std::function<void(Window& window, WindowEvent& event)>;
// A window's web view has ended for good: the engine's process that ran its page, or the
// browser process behind it, has exited or stopped answering. The window stays, but its
// page is gone and asks nothing more. `detail` says what ended, as a text for the user.
// Called on the main thread, at most once per window.
using WebViewEndedHandler = std::function<void(App& app, Window& window, std::string detail)>;
using SetupHook = std::function<ShellResult(App& app)>;
using RunEventHandler = std::function<void(App& app, const RunEvent& event)>;

class App {
public:
    virtual ~App() = default;

    // Takes the calling (main) thread, runs the event loop and never returns: after the
    // last window has closed the handler sees the exit event and the process ends with
    // exit code 0.
    [[noreturn]] virtual void run(RunEventHandler on_event) = 0;

    // Creates a web-view window; main thread only.
    virtual std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowSettings& settings) = 0;

    // Runs `fn` on the main thread, soon; callable from any thread. Functions posted from
    // one thread run in the order they were posted.
    virtual void run_on_main(std::function<void()> fn) = 0;

    // Runs `fn` as a task of the async runtime, never on the main thread. The runtime is
    // started on first use. A fault inside a task ends only that task (shell/task.hpp):
    // an exception that escapes `fn` is told on standard error under `name`, `fn` is
    // released with whatever it holds (a page call it has not answered is rejected as
    // dropped), and the run goes on.
    virtual void spawn_task(std::string name, std::function<void()> fn) = 0;

    // Ends the event loop as the closing of the last window would, but with exit code
    // `code`: the run-event handler sees the exit event, then the process ends with
    // `code`. Windows still open go with the process. Main thread only; returns, and the
    // loop ends once the caller has returned to it.
    virtual void exit(int code) = 0;

    const StateRegistry& states() const { return m_states; }
    template <class T>
    T& state() const {
        return m_states.state<T>();
    }

protected:
    StateRegistry m_states;
};

// The pieces an application is built from, as the builder collects them.
struct AppParts {
    StateRegistry states;
    InvokeHandler invoke_handler;
    WindowEventHandler window_event_handler;
    WebViewEndedHandler web_view_ended_handler;
    SetupHook setup_hook;
    // The web engine's data folder for the application, a Windows path. The Windows
    // backend needs it: while the application is built it creates the folder, puts the
    // engine's loader there and creates the engine's environment in it, so that a
    // missing engine is a build error; its windows must name this folder, or none, as
    // their `user_data_dir`.
    std::string data_directory;
};

class Builder {
public:
    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        m_parts.states.manage<T>(std::move(value));
        return *this;
    }
    Builder& invoke_handler(InvokeHandler handler);
    Builder& on_window_event(WindowEventHandler handler);
    Builder& on_web_view_ended(WebViewEndedHandler handler);
    Builder& setup(SetupHook hook);
    Builder& data_directory(std::string dir);

    // Builds the application of this build's backend; an error is a text to show.
    std::expected<std::unique_ptr<App>, std::string> build(Context context) &&;

private:
    AppParts m_parts;
};

// The backend's constructor, one per build (shell/webview2 or shell/webkitgtk).
std::expected<std::unique_ptr<App>, std::string> build_backend_app(AppParts parts, Context context);

}  // namespace zarvo::shell
