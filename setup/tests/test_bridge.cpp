// The page wire: calls answered once through the main thread, the shell's own
// rejections, channels in order, the drag grant, and messages that are not calls.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "engine/fatal.hpp"
#include "app/shell_config.hpp"
#include "os/text.hpp"
#include "shell/bridge.hpp"
#include "shell/fatal_guard.hpp"
#include "shell/task.hpp"
#include "shell/web_message.hpp"

namespace zarvo::shell {
namespace {

// An application whose main thread is the test: posted functions wait in a queue until
// the test runs them.
class QueueApp final : public App {
public:
    [[noreturn]] void run(RunEventHandler) override { std::abort(); }
    std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowSettings&) override {
        return std::unexpected(std::string("no windows here"));
    }
    void run_on_main(std::function<void()> fn) override {
        std::lock_guard guard(m_lock);
        m_queue.push_back(std::move(fn));
    }
    void spawn_task(std::string, std::function<void()> fn) override { std::thread(std::move(fn)).detach(); }
    void exit(int) override { std::abort(); }

    void drain() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard guard(m_lock);
                if (m_queue.empty()) return;
                fn = std::move(m_queue.front());
                m_queue.pop_front();
            }
            fn();
        }
    }

private:
    std::mutex m_lock;
    std::deque<std::function<void()>> m_queue;
};

class LabelledWindow final : public Window {
public:
    explicit LabelledWindow(std::string label) : m_label(std::move(label)) {}
    const std::string& label() const override { return m_label; }
    ShellResult show() override { return {}; }
    ShellResult set_focus() override { return {}; }
    ShellResult set_title(std::string_view) override { return {}; }
    ShellResult minimize() override { return {}; }
    ShellResult close() override { return {}; }
    void* native_handle() const override { return nullptr; }

private:
    std::string m_label;
};

struct Wire {
    QueueApp app;
    Context context = zarvo::generate_context();
    std::vector<std::string> posted;
    std::vector<std::string> dragged;
    std::function<bool(Invocation&&)> handler;
    Bridge bridge{app, context, [this](Invocation&& call) { return handler(std::move(call)); },
                  [this](std::string text) { posted.push_back(std::move(text)); },
                  [this](Window& w) { dragged.push_back(w.label()); }};
    std::shared_ptr<Window> window = std::make_shared<LabelledWindow>("setup");

    void send(std::string_view text, std::shared_ptr<Window> from = nullptr) {
        bridge.on_page_message(text, from ? from : window);
    }
};

nlohmann::json parsed(const std::string& text) { return nlohmann::json::parse(text); }

// A handler that notes that it was called and answers null.
std::function<bool(Invocation&&)> noting_calls(bool& called) {
    return [&called](Invocation&& call) {
        called = true;
        call.responder.resolve("null");
        return true;
    };
}

TEST(Bridge, AnswersTravelThroughTheMainThread) {
    Wire wire;
    wire.handler = [](Invocation&& call) {
        EXPECT_EQ(call.command, "check_dir");
        EXPECT_EQ(call.args, nlohmann::json({{"dir", "C:\\Игры"}}));
        call.responder.resolve(R"({"ok":true})");
        return true;
    };
    wire.send(R"({"id":7,"cmd":"check_dir","args":{"dir":"C:\\Игры"}})");
    EXPECT_TRUE(wire.posted.empty()) << "answered before the main thread ran";
    wire.app.drain();
    ASSERT_EQ(wire.posted.size(), 1u);
    EXPECT_EQ(parsed(wire.posted[0]), nlohmann::json::parse(R"({"answer":7,"ok":true,"value":{"ok":true}})"));
}

TEST(Bridge, ShellRejections) {
    const struct {
        const char* name;
        std::function<bool(Invocation&&)> handler;
        nlohmann::json value;
    } cases[] = {
        {"declined and left unanswered", [](Invocation&&) { return false; }, "command `nope` not found"},
        {"declined and released", [](Invocation&& call) {
             Invocation gone = std::move(call);
             return false;
         }, "command `nope` not found"},
        {"handled but released unanswered", [](Invocation&& call) {
             Invocation gone = std::move(call);
             return true;
         }, "call dropped unanswered"},
        {"rejected by the command", [](Invocation&& call) {
             call.responder.reject_text("bad folder");
             return true;
         }, "bad folder"},
    };
    for (const auto& c : cases) {
        Wire wire;
        wire.handler = c.handler;
        wire.send(R"({"id":3,"cmd":"nope"})");
        wire.app.drain();
        if (wire.posted.size() != 1u) {
            ADD_FAILURE() << c.name << ": " << wire.posted.size() << " answers, want 1";
            continue;
        }
        const auto answer = parsed(wire.posted[0]);
        EXPECT_EQ(answer["answer"], 3) << c.name;
        EXPECT_EQ(answer["ok"], false) << c.name;
        EXPECT_EQ(answer["value"], c.value) << c.name;
    }
}

TEST(Bridge, AnswerArrivesOnceFromAnotherThread) {
    Wire wire;
    std::thread worker;
    wire.handler = [&](Invocation&& call) {
        worker = std::thread([call = std::move(call)]() mutable {
            call.responder.resolve("1");
            call.responder.resolve("2");
            call.responder.reject_text("3");
        });
        return true;
    };
    wire.send(R"({"id":1,"cmd":"pick_dir"})");
    worker.join();
    wire.app.drain();
    ASSERT_EQ(wire.posted.size(), 1u);
    EXPECT_EQ(parsed(wire.posted[0]), nlohmann::json::parse(R"({"answer":1,"ok":true,"value":1})"));
}

TEST(Bridge, ChannelMessagesKeepTheirOrder) {
    Wire wire;
    std::shared_ptr<Channel> channel;
    wire.handler = [&](Invocation&& call) {
        auto c = channel_arg(call, "channel");
        EXPECT_TRUE(c.has_value());
        if (c) channel = *c;
        call.responder.resolve("null");
        return true;
    };
    wire.send(R"({"id":2,"cmd":"start_install","args":{"channel":{"__zarvoChannel":9}}})");
    ASSERT_TRUE(channel);
    std::thread sender([&] {
        for (int i = 0; i < 100; ++i) EXPECT_TRUE(channel->send(R"({"kind":"progress","n":)" + std::to_string(i) + "}"));
    });
    sender.join();
    EXPECT_FALSE(channel->send("not json").has_value());
    wire.app.drain();
    ASSERT_EQ(wire.posted.size(), 101u);
    EXPECT_EQ(parsed(wire.posted[0])["answer"], 2);
    for (int i = 0; i < 100; ++i) {
        const auto msg = parsed(wire.posted[static_cast<std::size_t>(i) + 1]);
        EXPECT_EQ(msg["channel"], 9);
        EXPECT_EQ(msg["message"]["n"], i);
    }
}

TEST(Bridge, ChannelArgumentMustBeAChannel) {
    for (const char* arg : {R"({"__zarvoChannel":-1})", R"({"__zarvoChannel":"9"})", R"({"__zarvoChannel":9,"x":1})",
                            R"(9)", R"(null)"}) {
        Wire wire;
        std::string error;
        wire.handler = [&](Invocation&& call) {
            auto c = channel_arg(call, "channel");
            EXPECT_FALSE(c.has_value()) << arg;
            if (!c) error = c.error();
            call.responder.resolve("null");
            return true;
        };
        wire.send(std::string(R"({"id":1,"cmd":"start_uninstall","args":{"channel":)") + arg + "}}");
        EXPECT_EQ(error, "invalid argument `channel` of command `start_uninstall`: expected a channel") << arg;
    }
}

TEST(Bridge, DragOnlyForTheGrantedWindow) {
    Wire wire;
    wire.handler = [](Invocation&&) { return false; };
    wire.send(R"({"drag":true})");
    wire.send(R"({"drag":true})", std::make_shared<LabelledWindow>("other"));
    wire.app.drain();
    EXPECT_EQ(wire.dragged, std::vector<std::string>{"setup"});
    EXPECT_TRUE(wire.posted.empty());
}

TEST(Bridge, MessagesThatAreNoCallsAreIgnored) {
    // Without a usable id there is no call to answer, whether or not the text can be read.
    for (const char* text : {"", "{", "[]", "7", R"({"cmd":"boot"})", R"({"id":-1,"cmd":"boot"})",
                             R"({"id":1.5,"cmd":"boot"})", R"({"id":"1","cmd":"boot"})",
                             R"({"cmd":"check_dir","args":{"dir":"\ud800"}})", R"({"cmd":"\ud800","id":1})",
                             R"({"id":"1","cmd":"\ud800"})", R"({"id":1,"id":{},"cmd":"\ud800"})",
                             R"({"id":1e400,"cmd":"boot"})", R"({"x":1e400,"id":3,"cmd":"boot"})"}) {
        Wire wire;
        bool called = false;
        wire.handler = noting_calls(called);
        wire.send(text);
        wire.app.drain();
        EXPECT_FALSE(called) << text;
        EXPECT_TRUE(wire.posted.empty()) << text;
    }
}

// A message that names its call but cannot be read as one gets that call rejected with
// the reason; the handler never sees it. The texts are what the page's JSON.stringify
// makes of strings with unpaired surrogates, and other texts a page could post, such as
// a number beyond the range of a double.
TEST(Bridge, UnreadableCallsAreRejected) {
    using namespace std::string_view_literals;
    const struct {
        std::string_view text;
        std::uint64_t id;
        const char* why;  // a part of the rejection's text
    } cases[] = {
        {R"({"id":4,"cmd":"check_dir","args":{"dir":"C:\\x\ud800"}})", 4,
         "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
        {R"({"id":5,"cmd":"\ud800","args":{}})", 5, "invalid string: surrogate U+D800..U+DBFF"},
        {R"({"id":6,"cmd":"check_dir","args":{"dir":"\udc00x"}})", 6,
         "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF"},
        {R"({"id":1,"id":7,"cmd":"\ud800"})", 7, "surrogate"},
        {R"({"id":8,"cmd":"boot","args":{)", 8, "unexpected end of input"},
        {"{\"id\":9,\"cmd\":\"bo\xFFot\"}", 9, "ill-formed UTF-8 byte"},
        {R"({"id":10,"cmd":5})", 10, "its command is a number, not a string"},
        {R"({"id":11,"cmd":null})", 11, "its command is null, not a string"},
        {R"({"id":12})", 12, "it names no command"},
        {R"({"id":13,"cmd":"boot","args":[1]})", 13, "its arguments are an array, not an object"},
        {R"({"id":14,"cmd":"boot","args":"C:\\x"})", 14, "its arguments are a string, not an object"},
        {R"({"id":15,"cmd":"boot","args":{"x":1e400}})", 15, "unreadable call: number overflow parsing '1e400'"},
        {R"({"id":16,"x":-1e999,"cmd":"boot"})", 16, "unreadable call: number overflow parsing '-1e999'"},
        // A whole call, then a NUL and more: the message is no call.
        {"{\"id\":17,\"cmd\":\"boot\"}\0{\"more\":1}"sv, 17, "unreadable call: a NUL character at byte 22"},
        {"{\"id\":18,\"cmd\":\"bo\0ot\"}"sv, 18, "unreadable call: a NUL character at byte 18"},
        {"{\"id\":19,\"cmd\":\"boot\"}\0"sv, 19, "unreadable call: a NUL character at byte 22"},
    };
    for (const auto& c : cases) {
        Wire wire;
        bool called = false;
        wire.handler = noting_calls(called);
        wire.send(c.text);
        EXPECT_TRUE(wire.posted.empty()) << "answered before the main thread ran: " << c.text;
        wire.app.drain();
        EXPECT_FALSE(called) << c.text;
        if (wire.posted.size() != 1u) {
            ADD_FAILURE() << c.text << ": " << wire.posted.size() << " answers, want 1";
            continue;
        }
        const auto answer = parsed(wire.posted[0]);
        EXPECT_EQ(answer["answer"], c.id) << c.text;
        EXPECT_EQ(answer["ok"], false) << c.text;
        if (!answer["value"].is_string()) {
            ADD_FAILURE() << c.text << ": the rejection is " << answer["value"].dump() << ", not a text";
            continue;
        }
        const std::string why = answer["value"].get<std::string>();
        EXPECT_TRUE(why.starts_with("unreadable call: ")) << c.text << ": " << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
    }
}

// Arguments given as null are no arguments, as when they are left out.
TEST(Bridge, NullArgumentsAreNone) {
    Wire wire;
    wire.handler = [](Invocation&& call) {
        EXPECT_EQ(call.args, nlohmann::json::object());
        call.responder.resolve("true");
        return true;
    };
    wire.send(R"({"id":2,"cmd":"boot","args":null})");
    wire.app.drain();
    ASSERT_EQ(wire.posted.size(), 1u);
    EXPECT_EQ(parsed(wire.posted[0]), nlohmann::json::parse(R"({"answer":2,"ok":true,"value":true})"));
}

// A record argument with a key given twice is refused by its reader, which only the wire
// text can tell; repeats elsewhere in the message change nothing.
TEST(Bridge, RecordKeysGivenTwiceReachTheRecordReader) {
    const struct {
        const char* text;
        nlohmann::json value;
    } cases[] = {
        {R"({"id":1,"cmd":"start_install","args":{"args":{"dir":"a","desktop":true,"dir":"b","autostart":false}}})",
         "invalid argument `args` of command `start_install`: duplicate field `dir`"},
        {R"({"id":1,"cmd":"start_install","args":{"args":{"dir":"a","desktop":true,"autostart":false,"autostart":true}}})",
         "invalid argument `args` of command `start_install`: duplicate field `autostart`"},
        {R"({"id":1,"cmd":"start_install","args":{"args":{"dir":"a","x":1,"x":2,"desktop":true,"autostart":false}}})",
         "a"},
        {R"({"id":1,"cmd":"start_install","args":{"other":{"dir":"a","dir":"b"},"args":{"dir":"a","desktop":true,"autostart":false}}})",
         "a"},
        {R"({"id":1,"cmd":"start_install","args":{"args":["a",true,false]},"args":{"args":{"dir":"c","desktop":true,"autostart":false}}})",
         "c"},
    };
    for (const auto& c : cases) {
        Wire wire;
        wire.handler = [](Invocation&& call) {
            auto args = zarvo::read_install_args(call);
            if (args) {
                call.responder.resolve(nlohmann::json(args->dir).dump());
            } else {
                call.responder.reject_text(args.error());
            }
            return true;
        };
        wire.send(c.text);
        wire.app.drain();
        if (wire.posted.size() != 1u) {
            ADD_FAILURE() << c.text << ": " << wire.posted.size() << " answers, want 1";
            continue;
        }
        EXPECT_EQ(parsed(wire.posted[0])["value"], c.value) << c.text;
    }
}

// `head`, then empty objects and spaces up to `size` bytes, then the closing "]}}": an
// array of empty objects in the arguments when `head` opens one.
std::string padded_message(std::string head, std::size_t size) {
    constexpr std::string_view kTail = "]}}";
    std::string text = std::move(head);
    for (bool first = true; text.size() + 3 + kTail.size() <= size; first = false) text += first ? "{}" : ",{}";
    text.append(size - kTail.size() - text.size(), ' ');
    text += kTail;
    return text;
}

// A message longer than the limit is not read as a call: its call is rejected when its id
// stands in the part read for it, and it is dropped otherwise; one at the limit is a call.
TEST(Bridge, MessagesLongerThanTheLimit) {
    constexpr std::size_t kLimit = kLongestPageMessage;
    // A head whose "id":123456 is cut by the end of the part read for the id after
    // `digits` of its digits.
    const auto id_at_cut = [](std::size_t digits) {
        const std::string lead = R"({"cmd":"boot","pad":")", mid = R"(","id":)";
        return lead + std::string(kPageIdSearchLength - lead.size() - mid.size() - digits, 'x') + mid +
               R"(123456,"args":{"x":[)";
    };
    const struct {
        const char* name;
        std::string text;
        bool called;
        std::optional<std::uint64_t> rejected;
    } cases[] = {
        {"at the limit", padded_message(R"({"id":21,"cmd":"boot","args":{"x":[)", kLimit), true, std::nullopt},
        {"one byte over", padded_message(R"({"id":22,"cmd":"boot","args":{"x":[)", kLimit + 1), false, 22},
        {"one byte over, no id", padded_message(R"({"cmd":"boot","args":{"x":[)", kLimit + 1), false, std::nullopt},
        {"the id after the part read for it",
         padded_message(R"({"cmd":"boot","pad":")" + std::string(kPageIdSearchLength, 'x') + R"(","id":23,"args":{"x":[)",
                        kLimit + 1),
         false, std::nullopt},
        {"the id cut by the end of that part", padded_message(id_at_cut(3), kLimit + 1), false, std::nullopt},
        {"the id ending with that part", padded_message(id_at_cut(6), kLimit + 1), false, 123456},
    };
    for (const auto& c : cases) {
        Wire wire;
        bool called = false;
        wire.handler = noting_calls(called);
        wire.send(c.text);
        wire.app.drain();
        EXPECT_EQ(called, c.called) << c.name;
        if (c.called) {
            if (wire.posted.size() != 1u) {
                ADD_FAILURE() << c.name << ": " << wire.posted.size() << " answers, want 1";
                continue;
            }
            EXPECT_EQ(parsed(wire.posted[0]), nlohmann::json::parse(R"({"answer":21,"ok":true,"value":null})"));
        } else if (c.rejected) {
            if (wire.posted.size() != 1u) {
                ADD_FAILURE() << c.name << ": " << wire.posted.size() << " answers, want 1";
                continue;
            }
            const auto answer = parsed(wire.posted[0]);
            EXPECT_EQ(answer["answer"], *c.rejected) << c.name;
            EXPECT_EQ(answer["ok"], false) << c.name;
            EXPECT_EQ(answer["value"], "unreadable call: too long (more than 1048576 bytes)") << c.name;
        } else {
            EXPECT_TRUE(wire.posted.empty()) << c.name;
        }
    }
}

// The reading is linear in the length of the text. A reading that scans a container at
// each value closing in it, as the library's reading with a callback does, takes hours
// over these texts, a linear one about a second even in a debug build; the bound tells
// only those two apart.
TEST(Bridge, LongTextsAreReadInOnePass) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();

    // One million empty objects in an array: 3 MB.
    std::string empties = R"({"id":7,"cmd":"boot","args":{"x":[{})";
    for (int i = 1; i < 1'000'000; ++i) empties += ",{}";
    empties += "]}}";
    PageMessage read = read_page_message(empties);
    EXPECT_EQ(read.id, 7u);
    EXPECT_EQ(read.value, nlohmann::json::parse(empties));
    EXPECT_EQ(read.value["args"]["x"].size(), 1'000'000u);

    // A record with 100,000 keys, each given twice.
    std::string record = R"({"id":8,"cmd":"start_install","args":{"args":{)";
    for (int i = 0; i < 100'000; ++i) {
        const std::string key = "\"k" + std::to_string(i) + "\":";
        record += (i ? "," : "") + key + "{}," + key + "[]";
    }
    record += "}}}";
    read = read_page_message(record);
    EXPECT_EQ(read.id, 8u);
    EXPECT_EQ(read.value, nlohmann::json::parse(record));
    ASSERT_EQ(read.repeated.size(), 100'000u);
    EXPECT_EQ(read.repeated.back(), (std::pair<std::string, std::string>("args", "k99999")));

    // Half a million arrays, each in the one before: 1 MB.
    const std::string deep = R"({"id":9,"cmd":"boot","args":{"x":)" + std::string(500'000, '[') +
                             std::string(500'000, ']') + "}}";
    read = read_page_message(deep);
    EXPECT_EQ(read.id, 9u);
    EXPECT_TRUE(read.value["args"]["x"].is_array());

    // Through the bridge: 3 MB are too long a call, 900 KB are one.
    Wire wire;
    bool called = false;
    wire.handler = noting_calls(called);
    wire.send(empties);
    wire.send(padded_message(R"({"id":10,"cmd":"boot","args":{"x":[)", 900'000));
    wire.app.drain();
    EXPECT_TRUE(called);
    ASSERT_EQ(wire.posted.size(), 2u);
    EXPECT_EQ(parsed(wire.posted[0])["answer"], 7);
    EXPECT_EQ(parsed(wire.posted[0])["value"], "unreadable call: too long (more than 1048576 bytes)");
    EXPECT_EQ(parsed(wire.posted[1]), nlohmann::json::parse(R"({"answer":10,"ok":true,"value":null})"));

    EXPECT_LT(Clock::now() - started, std::chrono::seconds(60));
}

// The text of a posted string, from the JSON form in which the engine hands it over:
// every character comes through, a NUL too, and what is not one string literal is none.
TEST(PostedText, TheJsonFormOfAStringGivesItsWholeText) {
    using namespace std::string_literals;
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        const char* name;
        std::u16string_view json;
        std::optional<std::string> text;
    } cases[] = {
        {"plain", uR"("{\"id\":1,\"cmd\":\"boot\"}")", R"({"id":1,"cmd":"boot"})"},
        {"empty", u"\"\"", ""},
        {"white space around it", u" \t\r\n\"x\"\n ", "x"},
        {"every short escape", uR"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {"a NUL and more after it", uR"("{\"id\":2}\u0000{\"more\":1}")", "{\"id\":2}\0{\"more\":1}"s},
        {"only NULs", uR"("\u0000\u0000")", "\0\0"s},
        {"escaped letters and a pair", uR"("\u0417\u00E9\ud83d\ude00")", "Зé😀"},
        {"raw letters and a pair", u"\"Зé😀\"", "Зé😀"},
        {"an escaped lone high surrogate", uR"("\ud800x")", fffd + "x"},
        {"an escaped lone low surrogate", uR"("x\udc00")", "x" + fffd},
        {"a pair the wrong way round", uR"("\ude00\ud83d")", fffd + fffd},
        {"a raw lone surrogate", u"\"a\xD800z\"", "a" + fffd + "z"},
        {"an object", uR"({"id":1,"cmd":"boot"})", std::nullopt},
        {"a number", u"42", std::nullopt},
        {"null", u"null", std::nullopt},
        {"an array of a string", uR"(["x"])", std::nullopt},
        {"nothing", u"", std::nullopt},
        {"only white space", u"  ", std::nullopt},
        {"single quotes", u"'x'", std::nullopt},
        {"no closing quote", u"\"abc", std::nullopt},
        {"a backslash at the end", u"\"abc\\", std::nullopt},
        {"an unknown escape", uR"("a\x")", std::nullopt},
        {"a short \\u escape", uR"("\u12")", std::nullopt},
        {"a \\u escape that is not hexadecimal", uR"("\u12G4")", std::nullopt},
        {"a raw control character", u"\"a\tb\"", std::nullopt},
        {"a raw NUL", std::u16string_view(u"\"a\0b\"", 5), std::nullopt},
        {"text after the string", u"\"a\"b", std::nullopt},
        {"two strings", u"\"a\" \"b\"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of_json_string(c.json), c.text) << c.name;

    // A long text with NULs, quotes, backslashes and letters beyond ASCII, as the library
    // writes it, comes back byte for byte.
    std::string text;
    for (int i = 0; text.size() < 2'000'000; ++i) text += "{\"id\":" + std::to_string(i) + "}\0\\ Зарво 😀\n"s;
    const std::u16string json = text::to_utf16(nlohmann::json(text).dump());
    const auto back = text_of_json_string(json);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == text) << "the text changed on its way";
}

// A fault inside a task ends only that task. Its boundary, run here on the test's thread
// as a backend runs it on the task's own, says what escaped and names the task; the call
// the task held is released, so the page hears that it was dropped; and the run goes
// on: the next call is answered, and the test's thread lives on to see it. (The tests
// of the backends' own tasks hold the call in the task's captures instead.)
TEST(TaskBoundary, AFaultEndsOnlyItsTask) {
    const struct {
        const char* name;
        std::function<void()> fault;
        std::string line;
    } cases[] = {
        {"a std::exception", [] { throw std::runtime_error("the folder dialog broke"); },
         "the task `pick_dir` ended on an exception: the folder dialog broke; the run goes on\n"},
        {"something else", [] { throw 42; },
         "the task `pick_dir` ended on an exception that is not a std::exception; the run goes on\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Wire wire;
        std::function<void()> task;
        wire.handler = [&](Invocation&& call) {
            if (call.command != "pick_dir") {
                call.responder.resolve("true");
                return true;
            }
            // The task takes the call over as the commands' tasks do: as its parameter.
            task = [call = std::make_shared<Invocation>(std::move(call)), fault = c.fault]() mutable {
                [](Invocation, const std::function<void()>& body) { body(); }(std::move(*call), fault);
            };
            return true;
        };
        wire.send(R"({"id":1,"cmd":"pick_dir"})");
        ::testing::internal::CaptureStderr();
        run_task("pick_dir", std::move(task));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        wire.send(R"({"id":2,"cmd":"boot"})");
        wire.app.drain();
        EXPECT_EQ(wire.posted, (std::vector<std::string>{R"({"answer":1,"ok":false,"value":"call dropped unanswered"})",
                                                         R"({"answer":2,"ok":true,"value":true})"}));
    }
}

// A command that throws on the main thread ends the process with the fatal exit code,
// on both backends, rather than unwinding into the toolkit or the web engine.
TEST(BridgeDeathTest, AnExceptionEscapingACommandIsFatal) {
    EXPECT_EXIT(
        {
            Wire wire;
            wire.handler = [](Invocation&&) -> bool { throw std::runtime_error("the lock is poisoned"); };
            wire.send(R"({"id":1,"cmd":"set_language","args":{"code":"ru"}})");
        },
        ::testing::ExitedWithCode(kFatalExitCode),
        "an exception escaped the command `set_language`: the lock is poisoned");
}

// What the backends hand the toolkit and the web engine as callbacks: one that lets an
// exception out (a page message the reading chokes on, say) ends the process with the
// fatal exit code, where the exception would otherwise unwind into C code and abort.
int choking_callback(const char* text, void*) { return static_cast<int>(nlohmann::json::parse(text).size()); }

TEST(BridgeDeathTest, AnExceptionEscapingAnEngineCallbackIsFatal) {
    int (*callback)(const char*, void*) = guarded<&choking_callback>;
    EXPECT_EQ(callback("[1,2]", nullptr), 2);
    EXPECT_EXIT(callback("[1e400]", nullptr), ::testing::ExitedWithCode(kFatalExitCode),
                "an exception escaped a callback of the toolkit or the web engine: .*number overflow");
}

}  // namespace
}  // namespace zarvo::shell
