// The WebView2 runtime before the setup window: the probe of the three client keys, and
// on the twin the whole bootstrap against its simulated network, signatures and user,
// with a bootstrapper that is a small script recording that it ran. Under Wine the probe
// reads values that reg.exe wrote, and the real program is run interactively without a
// display (its question box then answers neither Yes nor No).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/message_box.hpp"
#include "app/webview2_bootstrap.hpp"
#include "engine/i18n.hpp"
#include "engine/webview2.hpp"
#include "os/download.hpp"
#include "os/env.hpp"
#include "os/fs.hpp"
#include "os/registry_data.hpp"
#include "os/text.hpp"
#include "os/trusted_run.hpp"
#include "support/host.hpp"
#include "support/own_instance.hpp"
#include "support/run_program.hpp"
#include "support/test_machine.hpp"
#include "support/turns.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fstream>
#include <sstream>

#include "os/posix/sim.hpp"
#include "os/posix/sim_registry.hpp"
#include "os/posix/sim_services.hpp"
#endif

namespace zarvo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kClientId = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr std::string_view kBootstrapperUrl = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

// The three client keys, in the order the probe reads them.
enum class Key { machine32, machine, user };

std::string key_path(Key key) {
    switch (key) {
        case Key::machine32: return "SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\" + std::string(kClientId);
        case Key::machine: return "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + std::string(kClientId);
        case Key::user: return "Software\\Microsoft\\EdgeUpdate\\Clients\\" + std::string(kClientId);
    }
    return {};
}

// One "pv" value to plant: a string, or a number when `dword` is set.
struct Pv {
    Key key;
    std::string text;
    std::optional<std::uint32_t> dword;
};

#ifdef _WIN32
// One test of this program at a time: under Wine they share the prefix's machine-wide
// client keys, and ctest runs the program's shards side by side.
class TakeTurns : public test::Turn {
public:
    TakeTurns() : test::Turn(L"Local\\ZarvoTests-WebView2Keys") {}
};

std::string reg_exe() { return os::get_env("SystemRoot").value_or("C:\\windows") + "\\system32\\reg.exe"; }

std::string root_name(Key key) { return key == Key::user ? "HKCU\\" : "HKLM\\"; }

// Removes the three client keys, then writes the values with reg.exe, as an installed
// runtime's updater would have left them.
void plant(const std::vector<Pv>& values) {
    for (Key key : {Key::machine32, Key::machine, Key::user})
        test::run_program(reg_exe(), {"delete", root_name(key) + key_path(key), "/f"});
    for (const Pv& pv : values) {
        const bool number = pv.dword.has_value();
        const auto r = test::run_program(
            reg_exe(), {"add", root_name(pv.key) + key_path(pv.key), "/v", "pv", "/t", number ? "REG_DWORD" : "REG_SZ",
                        "/d", number ? std::to_string(*pv.dword) : pv.text, "/f"});
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }
}
#else
// Plants the values in the twin's hives of the current sim root.
void plant(const std::vector<Pv>& values) {
    for (const Pv& pv : values) {
        std::vector<std::uint8_t> data;
        std::uint32_t type = os::reg_type::sz;
        if (pv.dword) {
            type = os::reg_type::dword;
            for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(*pv.dword >> (8 * i)));
        } else {
            for (char16_t u : text::to_utf16(pv.text)) {
                data.push_back(static_cast<std::uint8_t>(u & 0xFF));
                data.push_back(static_cast<std::uint8_t>(u >> 8));
            }
            data.push_back(0);
            data.push_back(0);
        }
        const auto planted = pv.key == Key::user ? os::sim_registry_set_raw(key_path(pv.key), "pv", type, data)
                                                 : os::sim_machine_registry_set_raw(key_path(pv.key), "pv", type, data);
        ASSERT_TRUE(planted.has_value()) << planted.error().text;
    }
}
#endif

TEST(RuntimeVersion, OnlyAbsentEmptyAndZeroesAreUnusable) {
    const struct {
        std::optional<std::string_view> version;
        bool usable;
    } cases[] = {
        {std::nullopt, false},  {"", false},        {"0.0.0.0", false}, {"120.0.2210.91", true}, {" ", true},
        {"not a number", true}, {"0.0.0.0 ", true}, {"0.0.0", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_usable_runtime_version(c.version), c.usable) << c.version.value_or("<absent>");
}

class RuntimeProbe : public test::TestMachine {};

TEST_F(RuntimeProbe, ReadsTheThreeClientKeysInTurn) {
#ifdef _WIN32
    const TakeTurns turn;
#endif
    const struct {
        const char* name;
        std::vector<Pv> values;
        bool present;
    } cases[] = {
        {"nothing at all", {}, false},
        {"machine, 32-bit branch alone", {{Key::machine32, "120.0.2210.91"}}, true},
        {"machine, own branch alone", {{Key::machine, "121.0.1"}}, true},
        {"current user alone", {{Key::user, "119.0"}}, true},
        {"zeroes under the first key, a version under the third",
         {{Key::machine32, "0.0.0.0"}, {Key::user, "120.0"}},
         true},
        {"zeroes everywhere", {{Key::machine32, "0.0.0.0"}, {Key::machine, "0.0.0.0"}, {Key::user, "0.0.0.0"}}, false},
        {"an empty value", {{Key::machine, ""}}, false},
        {"a number", {{Key::user, "", 120}}, false},
        {"a text that is no version", {{Key::machine, "abc"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
#ifndef _WIN32
        // A fresh simulated machine for every case.
        os::sim::set_root(sim_root() / ("case-" + std::to_string(&c - cases)));
#endif
        plant(c.values);
        EXPECT_EQ(webview2_runtime_present(), c.present);
    }
#ifdef _WIN32
    plant({});
#endif
}

#ifndef _WIN32
TEST_F(RuntimeProbe, TwinReadsTheStoredFormsOfAStringValue) {
    const std::string key = key_path(Key::machine);
    const auto utf16 = [](std::u16string_view s) {
        std::vector<std::uint8_t> d;
        for (char16_t u : s) {
            d.push_back(static_cast<std::uint8_t>(u & 0xFF));
            d.push_back(static_cast<std::uint8_t>(u >> 8));
        }
        return d;
    };
    const struct {
        const char* name;
        std::uint32_t type;
        std::vector<std::uint8_t> data;
        bool present;
    } cases[] = {
        {"expandable string", os::reg_type::expand_sz, utf16(u"120.0"), true},
        {"zeroes followed by NULs", os::reg_type::sz, utf16(std::u16string(u"0.0.0.0\0\0", 9)), false},
        {"nothing but NULs", os::reg_type::sz, utf16(std::u16string(u"\0\0", 2)), false},
        {"an unpaired surrogate", os::reg_type::sz, utf16(std::u16string(1, char16_t(0xD800))), false},
        {"binary data", os::reg_type::binary, utf16(u"120.0"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        os::sim::set_root(sim_root() / ("case-" + std::to_string(&c - cases)));
        if (!os::sim_machine_registry_set_raw(key, "pv", c.type, c.data)) {
            ADD_FAILURE() << "the value was not planted";
            continue;
        }
        EXPECT_EQ(webview2_runtime_present(), c.present);
    }
}
#endif

TEST(ExitStatusText, DecimalUnlessTheHighestBitIsSet) {
    const struct {
        std::uint32_t code;
        const char* text;
    } cases[] = {
        {1, "exit code: 1"},
        {2147483647u, "exit code: 2147483647"},
        {0x80000000u, "exit code: 0x80000000"},
        {0xC0000005u, "exit code: 0xc0000005"},
        {0xFFFFFFFFu, "exit code: 0xffffffff"},
    };
    for (const auto& c : cases) EXPECT_EQ(exit_status_text(c.code), c.text);
}

// A held program runs as it was when it was taken, whatever is done to its file
// meanwhile: Windows refuses every change, the twin runs its sealed copy.
TEST_F(RuntimeProbe, HeldProgramRunsWhatWasHeld) {
    const std::string exe = os::join(dir("held"), "copy.exe");
#ifdef _WIN32
    const std::string source = test::utf8_of(test::built_setup_exe());
#else
    const std::string source = os::sim::to_windows(fs::absolute(test::built_setup_exe()));
#endif
    ASSERT_TRUE(os::copy_file(source, exe).has_value());
    auto held = os::HeldProgram::hold(exe);
    ASSERT_TRUE(held.has_value()) << held.error().text;

    const auto overwritten = os::write_file(exe, "not a program");
#ifdef _WIN32
    ASSERT_FALSE(overwritten.has_value());
    EXPECT_EQ(overwritten.error().os_code, win32_error::sharing_violation);
    const auto removed = os::remove_file(exe);
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().os_code, win32_error::sharing_violation);
    const auto renamed = os::rename(exe, exe + ".old");
    ASSERT_FALSE(renamed.has_value());
    EXPECT_EQ(renamed.error().os_code, win32_error::sharing_violation);
#else
    ASSERT_TRUE(overwritten.has_value());
#endif
    // The setup with a bad command line and "/S" ends with 2 at once.
    const std::string args[] = {"/S", "--no-such-option"};
    const auto code = held->run_and_wait(args);
    ASSERT_TRUE(code.has_value()) << code.error().text;
    EXPECT_EQ(*code, 2u);
}

#ifdef _WIN32
// The system services behind the bootstrap, without the network: a download from a
// local file URL, a failed one, and the Authenticode check of a program that carries
// no signature (this build's own setup), whose state is released again.
TEST_F(RuntimeProbe, WindowsDownloadAndSignatureCheck) {
    const std::string folder = dir("download");
    const std::string source = os::join(folder, "source.bin");
    write_file(source, std::string("bootstrapper bytes\0\x01\x02", 21));
    std::string url = "file:///" + source;
    for (char& c : url) c = c == '\\' ? '/' : c;
    const std::string target = os::join(folder, "target.exe");
    EXPECT_EQ(os::download_to_file(url, target), 0);
    EXPECT_EQ(read_file(target), std::string("bootstrapper bytes\0\x01\x02", 21));

    const std::string missing = os::join(folder, "missing.exe");
    EXPECT_NE(os::download_to_file(url + ".absent", missing), 0);

    const std::string exe = os::join(folder, "unsigned.exe");
    ASSERT_TRUE(os::copy_file(test::utf8_of(test::built_setup_exe()), exe).has_value());
    for (int round = 0; round < 2; ++round) {
        auto held = os::HeldProgram::hold(exe);
        ASSERT_TRUE(held.has_value()) << held.error().text;
        const os::AuthenticodeCheck check(*held);
        // TRUST_E_NOSIGNATURE: the check read the held file and found no signature.
        EXPECT_EQ(check.status(), 0x800B0100u);
    }
    // Nothing of the checks keeps the file: it can be deleted at once.
    EXPECT_TRUE(os::remove_file(exe).has_value());
}
#endif

#ifndef _WIN32
// One message box as the twin's user saw it.
struct Box {
    std::string title;
    std::string text;
    std::uint32_t flags;
    bool operator==(const Box&) const = default;
};

void PrintTo(const Box& box, std::ostream* out) {
    *out << "{" << box.title << " | " << box.text << " | 0x" << std::hex << box.flags << std::dec << "}";
}

// The bootstrap on the twin: the boxes are answered by the test (Yes to the question
// unless a case says otherwise), the bootstrapper is a shell script served by the
// simulated network, and every script that runs appends its name and arguments to the
// run log of the sim root.
class Bootstrap : public test::TestMachine {
protected:
    void SetUp() override {
        test::TestMachine::SetUp();
        ASSERT_TRUE(registry()->set_value("Software\\Zarvo", "Language", RegValue::string("ru")).has_value());
        os::sim::set_dialog_handler([this](std::string_view title, std::string_view text, std::uint32_t flags) {
            std::lock_guard lock(m_mutex);
            m_boxes.push_back({std::string(title), std::string(text), flags});
            return flags == kBoxQuestion ? m_answer : kButtonOk;
        });
    }
    void TearDown() override {
        os::sim::set_dialog_handler({});
        os::sim::set_before_start_hook({});
        test::TestMachine::TearDown();
    }

    // A bootstrapper named `name` that records its run, then makes the runtime appear
    // when `installs` is set, then runs `ending` ("exit 0", "kill -SEGV $$", ...).
    std::string script(std::string_view name, bool installs, std::string_view ending) {
        std::string s = "#!/bin/sh\nprintf '%s|%s\\n' '" + std::string(name) + "' \"$*\" >> '" +
                        (sim_root() / "runs.log").native() + "'\n";
        if (installs)
            s += "mv '" + (os::sim::root() / "later").native() + "' '" +
                 (os::sim::root() / "registry" / "HKLM").native() + "'\n";
        return s + std::string(ending) + "\n";
    }

    // Prepares the runtime's registration that an installing script moves into place.
    void register_later() {
        plant({{Key::machine, "120.0.2210.91"}});
        fs::rename(os::sim::root() / "registry" / "HKLM", os::sim::root() / "later");
        ASSERT_FALSE(webview2_runtime_present());
    }

    std::vector<std::string> runs() {
        std::ifstream in(sim_root() / "runs.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The downloaded bootstrappers still in the temp folder.
    std::vector<std::string> leftovers() { return leftovers(context().temp_dir); }
    std::vector<std::string> leftovers(const std::string& temp) {
        std::vector<std::string> names;
        const auto entries = os::list_dir(temp);
        for (const auto& e : entries.value_or(std::vector<os::DirEntry>{}))
            if (e.name.starts_with("MicrosoftEdgeWebview2Setup-")) names.push_back(e.name);
        return names;
    }

    Box question() const { return {"Установка Zarvo", tr("ru", "native.webviewAsk"), kBoxQuestion}; }
    static Box failure(std::string_view detail) {
        return {"Установка Zarvo", fill_detail_placeholder(tr("ru", "native.webviewFailed"), detail), kBoxError};
    }

    std::mutex m_mutex;
    std::vector<Box> m_boxes;
    int m_answer = kButtonYes;
};

TEST_F(Bootstrap, RuntimePresentShowsNothing) {
    plant({{Key::user, "120.0"}});
    os::sim::network_serve(kBootstrapperUrl, script("good", false, "exit 0"));
    EXPECT_FALSE(ensure_webview2(context()));
    EXPECT_EQ(m_boxes, std::vector<Box>{});
    EXPECT_EQ(runs(), std::vector<std::string>{});
}

TEST_F(Bootstrap, DeclinedOrUnansweredQuestionDownloadsNothing) {
    for (int answer : {kButtonNo, 0}) {
        m_boxes.clear();
        m_answer = answer;
        const std::string good = script("good", false, "exit 0");
        os::sim::network_serve(kBootstrapperUrl, good);
        os::sim::trust_file(good, {});
        EXPECT_TRUE(ensure_webview2(context()));
        const Box declined{"Установка Zarvo", tr("ru", "native.webviewDeclined"), kBoxError};
        EXPECT_EQ(m_boxes, (std::vector<Box>{question(), declined})) << answer;
        EXPECT_EQ(runs(), std::vector<std::string>{});
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// Every way the bootstrap can fail: one failure box with its detail, nothing that was
// not fully checked ever runs, and no downloaded file stays behind.
TEST_F(Bootstrap, EachFailureShowsItsDetailAndLeavesNothing) {
    using Sig = os::sim::Signature;
    using Missing = Sig::Missing;
    const struct {
        const char* name;
        std::string body;              // what the network serves; empty: nothing at all
        std::int32_t hresult;          // what the download then answers
        std::optional<Sig> signature;  // none: the file carries no signature
        std::string detail;
        std::vector<std::string> runs;
    } cases[] = {
        {"no network", "", 0, Sig{}, "загрузка: 0x800c0005", {}},
        {"a download cut off halfway",
         "#!/bin/sh\nprintf cut",
         static_cast<std::int32_t>(0x800C0008u),
         Sig{},
         "загрузка: 0x800c0008",
         {}},
        {"no signature", script("unsigned", false, "exit 0"), 0, std::nullopt, "подпись: 0x800b0100", {}},
        {"a revoked certificate", script("revoked", false, "exit 0"), 0, Sig{0x800B010Cu}, "подпись: 0x800b010c", {}},
        {"no provider data",
         script("a", false, "exit 0"),
         0,
         Sig{0, Missing::provider_data},
         "подпись: нет данных",
         {}},
        {"no signer", script("b", false, "exit 0"), 0, Sig{0, Missing::signer}, "подпись: нет подписанта", {}},
        {"no certificate",
         script("c", false, "exit 0"),
         0,
         Sig{0, Missing::certificate},
         "подпись: нет сертификата",
         {}},
        {"another publisher",
         script("d", false, "exit 0"),
         0,
         Sig{0, Missing::nothing, "Contoso Ltd."},
         "подпись: издатель Contoso Ltd.",
         {}},
        {"the publisher in other letters",
         script("e", false, "exit 0"),
         0,
         Sig{0, Missing::nothing, "Microsoft corporation"},
         "подпись: издатель Microsoft corporation",
         {}},
        {"no publisher name", script("f", false, "exit 0"), 0, Sig{0, Missing::nothing, ""}, "подпись: издатель ", {}},
        {"a root that is not Microsoft's",
         script("g", false, "exit 0"),
         0,
         Sig{0, Missing::nothing, "Microsoft Corporation", false},
         "подпись: корень не Microsoft",
         {}},
        {"exit code 1", script("one", false, "exit 1"), 0, Sig{}, "код завершения exit code: 1", {"one|/install"}},
        {"a crash",
         script("crash", false, "kill -SEGV $$"),
         0,
         Sig{},
         "код завершения exit code: 0xc0000005",
         {"crash|/install"}},
        {"success but still no runtime", script("idle", false, "exit 0"), 0, Sig{}, "WebView2", {"idle|/install"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        os::sim::set_root(sim_root() / ("case-" + std::to_string(&c - cases)));
        if (!registry()->set_value("Software\\Zarvo", "Language", RegValue::string("ru"))) {
            ADD_FAILURE() << "the language was not stored";
            continue;
        }
        fs::remove(sim_root() / "runs.log");
        m_boxes.clear();
        if (!c.body.empty()) os::sim::network_serve(kBootstrapperUrl, c.body, c.hresult);
        if (c.signature) os::sim::trust_file(c.body, *c.signature);

        EXPECT_TRUE(ensure_webview2(context()));
        EXPECT_EQ(m_boxes, (std::vector<Box>{question(), failure(c.detail)}));
        EXPECT_EQ(runs(), c.runs);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// The temp folder may not exist yet and may have any name: it is made with its parents.
TEST_F(Bootstrap, SuccessWithTheRuntimeNowPresentGoesOn) {
    register_later();
    const std::string good = script("good", true, "exit 0");
    os::sim::network_serve(kBootstrapperUrl, good);
    os::sim::trust_file(good, {});
    SetupContext ctx = context();
    ctx.temp_dir = "C:\\Пользователи\\Ёжик Временный\\Temp\\";
    EXPECT_FALSE(ensure_webview2(ctx));
    EXPECT_EQ(m_boxes, std::vector<Box>{question()});
    EXPECT_EQ(runs(), std::vector<std::string>{"good|/install"});
    EXPECT_TRUE(os::is_dir(ctx.temp_dir));
    EXPECT_EQ(leftovers(ctx.temp_dir), std::vector<std::string>{});
}

TEST_F(Bootstrap, FailureTextFollowsTheStoredLanguage) {
    ASSERT_TRUE(registry()->set_value("Software\\Zarvo", "Language", RegValue::string("en")).has_value());
    EXPECT_TRUE(ensure_webview2(context()));
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_EQ(m_boxes[0], (Box{"Zarvo Setup", tr("en", "native.webviewAsk"), kBoxQuestion}));
    EXPECT_EQ(m_boxes[1], (Box{"Zarvo Setup",
                               "WebView2 couldn't be installed: загрузка: 0x800c0005\n\nCheck your "
                               "internet connection and run setup again.",
                               kBoxError}));
}

TEST_F(Bootstrap, TempFolderThatCannotBeMadeIsTheDetail) {
    write_file("C:\\blocker", "a file where a folder should be");
    SetupContext ctx = context();
    ctx.temp_dir = "C:\\blocker\\Temp";
    os::sim::network_serve(kBootstrapperUrl, script("good", false, "exit 0"));
    EXPECT_TRUE(ensure_webview2(ctx));
    ASSERT_EQ(m_boxes.size(), 2u);
    const std::string prefix = fill_detail_placeholder(tr("ru", "native.webviewFailed"), "");
    const std::string shown = m_boxes[1].text;
    // The detail is the system's message with its code: "<message> (os error <n>)".
    const std::string detail = shown.substr(shown.find(": ") + 2, shown.find("\n\n") - shown.find(": ") - 2);
    EXPECT_TRUE(std::regex_match(detail, std::regex(".+ \\(os error [0-9]+\\)"))) << detail;
    EXPECT_EQ(runs(), std::vector<std::string>{});
}

TEST_F(Bootstrap, ABootstrapperThatCannotStartIsTheDetail) {
    const std::string junk = "MZ this is no program the twin can start";
    os::sim::network_serve(kBootstrapperUrl, junk);
    os::sim::trust_file(junk, {});
    EXPECT_TRUE(ensure_webview2(context()));
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_TRUE(std::regex_search(m_boxes[1].text, std::regex(": .+ \\(os error [0-9]+\\)\n"))) << m_boxes[1].text;
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A file changed on disk between its check and its start is not what starts: the
// checked bytes run, never the new ones, whether the file is rewritten or replaced.
TEST_F(Bootstrap, FileChangedAfterTheCheckIsNotStarted) {
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "rewritten");
        os::sim::set_root(sim_root() / (replace ? "replace" : "rewrite"));
        fs::remove(sim_root() / "runs.log");
        if (!registry()->set_value("Software\\Zarvo", "Language", RegValue::string("ru"))) {
            ADD_FAILURE() << "the language was not stored";
            continue;
        }
        m_boxes.clear();
        register_later();
        const std::string good = script("good", true, "exit 0");
        const std::string evil = script("evil", true, "exit 0");
        os::sim::network_serve(kBootstrapperUrl, good);
        os::sim::trust_file(good, {});
        os::sim::trust_file(evil, {0, os::sim::Signature::Missing::nothing, "Someone Else"});
        int changed = 0;
        os::sim::set_before_start_hook([&](std::string_view path) {
            const fs::path host = *os::sim::to_host(path);
            if (replace) {
                std::ofstream(host.native() + ".new", std::ios::binary) << evil;
                fs::rename(host.native() + ".new", host);
            } else {
                std::ofstream(host, std::ios::binary | std::ios::trunc) << evil;
            }
            ++changed;
        });
        EXPECT_FALSE(ensure_webview2(context()));
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(runs(), std::vector<std::string>{"good|/install"});
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// Two setups at once each download to a file named by their own process id: both
// bootstrappers wait until both have started and then list the temp folder.
TEST_F(Bootstrap, TwoSetupsAtOnceUseTheirOwnFiles) {
    const fs::path temp = *os::sim::to_host(context().temp_dir);
    // Each script waits at two barriers: until both have started, so both files exist
    // when it lists them, and until both have listed, so neither ends (and has its file
    // deleted) before the other has looked.
    const auto barrier = [&](const std::string& name) {
        const std::string folder = (sim_root() / name).native();
        fs::create_directories(folder);
        return ": > \"$(mktemp '" + folder + "/XXXXXX')\"\ni=0\nwhile [ \"$(ls '" + folder +
               "' | wc -l)\" -lt 2 ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n";
    };
    const std::string body = "#!/bin/sh\n" + barrier("started") + "printf '%s|%s\\n' \"$(ls '" + temp.native() +
                             "' | grep MicrosoftEdge | tr '\\n' ' ')\" \"$*\" >> '" +
                             (sim_root() / "runs.log").native() + "'\n" + barrier("listed") + "exit 0\n";
    os::sim::network_serve(kBootstrapperUrl, body);
    os::sim::trust_file(body, {});
    bool stop[2] = {false, false};
    const SetupContext ctx = context();
    std::thread first([&] { stop[0] = ensure_webview2(ctx, 4001); });
    std::thread second([&] { stop[1] = ensure_webview2(ctx, 4002); });
    first.join();
    second.join();
    // Both ran well; the runtime is still missing afterwards, which each reports.
    EXPECT_TRUE(stop[0]);
    EXPECT_TRUE(stop[1]);
    const std::string both = "MicrosoftEdgeWebview2Setup-4001.exe MicrosoftEdgeWebview2Setup-4002.exe |/install";
    EXPECT_EQ(runs(), (std::vector<std::string>{both, both}));
    EXPECT_EQ(m_boxes.size(), 4u);
    for (const Box& box : m_boxes) EXPECT_TRUE(box == question() || box == failure("WebView2")) << box.text;
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}
#endif

// The real program started interactively without a display: without a runtime its
// question box cannot be answered with Yes, so it shows the declined box and ends with
// 11 without downloading anything; with a usable version it goes past the check.
TEST_F(RuntimeProbe, InteractiveRunNeedsTheRuntime) {
    // Past the check the run takes the single-instance lock: this test's own.
    const test::OwnInstance own;
#ifdef _WIN32
    const TakeTurns turn;
    const std::string exe = test::utf8_of(test::built_setup_exe());
    const std::vector<test::EnvChange> env = {own.env()};
    const std::string temp = os::temp_dir();
#else
    const std::string exe = test::utf8_of(test::built_setup_exe());
    // Past the check the twin starts GTK, which makes its folders below the home: the
    // machine's own, so that the XDG folders left unset fall back into it.
    const std::vector<test::EnvChange> env = {{"ZARVO_SIM_ROOT", test::utf8_of(sim_root())},
                                              {"ZARVO_UI_LANGUAGE", "0x0409"},
                                              {"DISPLAY", std::nullopt},
                                              {"WAYLAND_DISPLAY", std::nullopt},
                                              {"HOME", test::utf8_of(sim_root() / "home")},
                                              {"XDG_CONFIG_HOME", std::nullopt},
                                              {"XDG_DATA_HOME", std::nullopt},
                                              {"XDG_CACHE_HOME", std::nullopt},
                                              {"XDG_STATE_HOME", std::nullopt},
                                              own.env()};
    const std::string temp = context().temp_dir;
#endif
    const auto downloads = [&] {
        std::vector<std::string> names;
        for (const auto& e : os::list_dir(temp).value_or(std::vector<os::DirEntry>{}))
            if (e.name.starts_with("MicrosoftEdgeWebview2Setup-")) names.push_back(e.name);
        return names;
    };
    plant({});
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--uninstall"}}) {
        const auto r = test::run_program(exe, args, env);
        EXPECT_EQ(r.exit_code, 11) << r.out << r.err;
#ifndef _WIN32
        // The twin's boxes without a display go to standard error: the question, then
        // the notice that the window cannot open.
        EXPECT_EQ(r.err, "Zarvo Setup\n" + tr("en", "native.webviewAsk") + "\nZarvo Setup\n" +
                             tr("en", "native.webviewDeclined") + "\n");
#endif
        EXPECT_EQ(downloads(), std::vector<std::string>{});
    }

    plant({{Key::machine, "120.0.2210.91"}});
    const auto r = test::run_program(exe, {}, env);
    // Past the check the run goes on to the window.
    EXPECT_NE(r.exit_code, 11) << r.out << r.err;
    EXPECT_EQ(r.err.find(tr("en", "native.webviewAsk")), std::string::npos) << r.err;
#ifdef _WIN32
    plant({});
#endif
}

}  // namespace
}  // namespace zarvo
