#pragma once
// The wire between the page's script interface and the application, the same on every
// backend. The page posts one JSON text per call:
//   {"id":7,"cmd":"check_dir","args":{"dir":"C:\\Games"}}
//   {"drag":true}                                  (a press on a drag region)
// and the native side answers with one JSON text that the script interface delivers:
//   {"answer":7,"ok":true,"value":...}             (a call resolved or rejected)
//   {"channel":3,"message":...}                    (one message of a page channel)
// A message that carries a call id but cannot be read as a call, for whatever reason (not
// JSON, say a string with an unpaired surrogate escape, a number beyond the range of a
// double, or a command that is no string), has that call rejected with a text that says
// why; one without a usable id is dropped. Nothing the reading throws leaves the bridge.
// A channel travels inside the arguments as {"__zarvoChannel":3}.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace zarvo::shell {

class Bridge {
public:
    // `post` hands one text to the page and is called on the main thread only;
    // `start_drag` starts moving the window (on the main thread, during the press).
    Bridge(App& app, const Context& context, InvokeHandler handler, std::function<void(std::string)> post,
           std::function<void(Window&)> start_drag);

    // On the main thread, for each message the page of `window` posted. The backend has
    // already checked that it came from the page's own origin.
    void on_page_message(std::string_view text, const std::shared_ptr<Window>& window);

    // The texts the bridge delivers, also used by tests.
    static std::string answer_envelope(std::uint64_t id, bool ok, std::string_view json);
    static std::string channel_envelope(std::uint64_t id, std::string_view json);

private:
    bool drag_granted(const Window& window) const;
    // Rejects a call whose message could not be read, saying why.
    void reject_unreadable(std::uint64_t call_id, std::string_view why);

    App& m_app;
    const Context& m_context;
    InvokeHandler m_handler;
    std::shared_ptr<std::function<void(std::string)>> m_post;
    std::function<void(Window&)> m_start_drag;
};

// The script injected into the page before its own scripts (embedded from
// shell/script_interface.js).
std::string_view script_interface_source();

}  // namespace zarvo::shell
