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
// A message longer than kLongestPageMessage is not read as a call: it is rejected as
// "too long" when its id stands near its start, and dropped otherwise.
// A channel travels inside the arguments as {"__zarvoChannel":3}.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/shell.hpp"

namespace zarvo::shell {

// The longest page message, in bytes, that the bridge reads as a call. The page's own
// largest call is a few KB; the bound keeps what a page can make the main thread read,
// and hold in memory as a value, small.
inline constexpr std::size_t kLongestPageMessage = std::size_t{1} << 20;
// How much of a longer message is read for its call id, in bytes: the script interface
// writes the id first. Reading this much costs the same whatever the message's length.
inline constexpr std::size_t kPageIdSearchLength = std::size_t{64} << 10;

// A page message as read: the parsed value, the keys given twice in an object that is a
// member of its "args" (a record argument: JSON allows them, the parsed value keeps the
// later one, and a record reader must be able to refuse them), and the call id met at the
// top level before the text ended or broke off (a later "id" replaces an earlier one, and
// one that is not a number in the range of a call id leaves none). `why` says why the
// text could not be read; the value is then discarded.
struct PageMessage {
    nlohmann::json value;
    std::vector<std::pair<std::string, std::string>> repeated;
    std::optional<std::uint64_t> id;
    std::string why;
};

// Reads a whole page message, whatever its length, in time linear in it; the bridge reads
// only those up to kLongestPageMessage. Also used by tests and the benchmark.
PageMessage read_page_message(std::string_view text);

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
