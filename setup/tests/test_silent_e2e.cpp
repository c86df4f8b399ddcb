// The real setup program run as a user runs it with "/S": a silent install, reinstall and
// uninstall, and every refusal a user can meet, each checked by its exit code, its one
// console line and what it left on the machine. On the twin every test has a simulated
// machine of its own; under Wine the program uses the prefix's real registry and user
// folders, so each test clears the product's traces before and after itself, and the
// tests of this program take turns.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/instance.hpp"
#include "engine/embedded_payload.hpp"
#include "engine/i18n.hpp"
#include "engine/manifest.hpp"
#include "engine/payload.hpp"
#include "engine/registration.hpp"
#include "os/env.hpp"
#include "os/fs.hpp"
#include "os/shortcut.hpp"
#include "os/sync.hpp"
#include "os/text.hpp"
#include "support/host.hpp"
#include "support/install_fixture.hpp"
#include "support/own_instance.hpp"
#include "support/run_program.hpp"
#include "support/turns.hpp"
#include "support/standin.hpp"
#include "support/test_machine.hpp"

#ifdef _WIN32
#include <windows.h>

#include "os/win32/wide.hpp"
#else
#include "os/posix/sim.hpp"
#endif

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::EnvChange;
using test::MachineState;
using test::ProgramResult;

constexpr std::uint64_t kAppSize = 32'462'848;

// The built setup program as a Windows path.
std::string setup_exe() {
    const fs::path exe = test::built_setup_exe();
#ifdef _WIN32
    return test::utf8_of(exe);
#else
    return os::sim::to_windows(fs::absolute(exe));
#endif
}

// Waits for `done` to hold, looking every 100 ms; true when it did within `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(100ms);
    }
}

#ifdef _WIN32
using os::win32::to_wide;

#endif

// A file that another program keeps open: on Windows nobody can delete it meanwhile.
// The twin has no such lock; there the handle changes nothing.
class HeldOpen {
public:
    explicit HeldOpen(const std::string& path) {
#ifdef _WIN32
        m_handle =
            CreateFileW(to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
#else
        static_cast<void>(path);
#endif
    }
    ~HeldOpen() {
#ifdef _WIN32
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
#endif
    }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

    static constexpr bool kBlocksDeletion =
#ifdef _WIN32
        true;
#else
        false;
#endif

#ifdef _WIN32
    bool open() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
#else
    bool open() const { return true; }
#endif
};

// Every entry below a Windows path: folders as "<dir>", links as "<link>", files by
// their size and digest, which is all a comparison needs of 30 MiB programs.
test::Snapshot tree_of(const std::string& root) {
    test::Snapshot snap;
    const std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& path,
                                                                                  const std::string& name) {
        const auto info = os::file_info(path, false);
        if (!info) return;
        if (info->is_link) {
            snap.entries[name] = "<link>";
        } else if (info->is_dir) {
            snap.entries[name + "\\"] = "<dir>";
            const auto entries = os::list_dir(path);
            EXPECT_TRUE(entries.has_value()) << "cannot list " << path;
            for (const os::DirEntry& e : entries.value_or(std::vector<os::DirEntry>{}))
                walk(os::join(path, e.name), name.empty() ? e.name : name + "\\" + e.name);
        } else {
            const auto bytes = os::read_file(path);
            EXPECT_TRUE(bytes.has_value()) << "cannot read " << path;
            snap.entries[name] =
                bytes ? std::to_string(bytes->size()) + " bytes, sha256 " + test::sha256_of(*bytes) : "";
        }
    };
    walk(root, "");
    return snap;
}

class SilentRun : public test::TestMachine {
protected:
    void SetUp() override {
#ifdef _WIN32
        m_turn.emplace();
#endif
        TestMachine::SetUp();
        if (HasFatalFailure()) return;
        m_own.emplace();
        m_hkcu = os::current_user_registry("");
        m_setup = setup_exe();
        ASSERT_TRUE(os::path_exists(m_setup)) << m_setup;
        m_roaming = os::known_folder(os::KnownFolder::roaming_app_data).value_or("");
        m_programs = os::known_folder(os::KnownFolder::programs).value_or("");
        m_desktop = os::known_folder(os::KnownFolder::desktop).value_or("");
#ifdef _WIN32
        // The program's local data and temp folders are this test's own; the Start
        // menu, the desktop and the roaming folder are the prefix's.
        m_local = dir("AppData\\Local");
        m_temp = dir("Temp");
        m_lang = std::string(display_language());
        remove_product_traces();
#else
        m_local = os::known_folder(os::KnownFolder::local_app_data).value_or("");
        m_temp = os::temp_dir();
        set_display_language("0x0409", "en");
#endif
    }

    void TearDown() override {
#ifdef _WIN32
        remove_product_traces();
        // A cleanup run's copy in the temp folder may still be ending.
        eventually([&] { return os::remove_tree(m_temp).has_value() || !os::path_exists(m_temp); }, 10s);
#endif
        m_own.reset();
        TestMachine::TearDown();
#ifdef _WIN32
        m_turn.reset();
#endif
    }

#ifndef _WIN32
    // The twin reads the display language from the environment of the program.
    void set_display_language(std::string langid, std::string code) {
        m_langid = std::move(langid);
        m_lang = std::move(code);
    }
#endif

    // Runs a program of this machine (a Windows path) as the user's shell would.
    ProgramResult run(const std::string& program, const std::vector<std::string>& args) {
        return test::run_program(test::runnable(program), args, environment());
    }
    ProgramResult setup(const std::vector<std::string>& args) { return run(m_setup, args); }

    // Runs the setup with its standard output going into the file `out` (a Windows
    // path), as "zarvo-setup.exe /S > out" does; answers the exit code.
    int setup_into_file(const std::vector<std::string>& args, const std::string& out);

    std::vector<EnvChange> environment() const {
#ifdef _WIN32
        return {{"LOCALAPPDATA", m_local}, {"TMP", m_temp}, {"TEMP", m_temp}, m_own->env()};
#else
        return {{"ZARVO_SIM_ROOT", sim_root().string()},
                {"ZARVO_UI_LANGUAGE", m_langid},
                {"LOCALAPPDATA", std::nullopt},
                m_own->env()};
#endif
    }

    std::string default_folder() const { return os::join(m_local, "Programs\\Zarvo"); }
    std::string start_link() const { return os::join(m_programs, "Zarvo.lnk"); }
    std::string desktop_link() const { return os::join(m_desktop, "Zarvo.lnk"); }

    // The console lines in the display language.
    std::string text(std::string_view key) const { return tr(m_lang, key); }
    std::string installed_line(std::string_view folder) const {
        return fill_placeholders(text("silent.installed"), {{"version", "1.0.1"}, {"path", folder}}) + "\n";
    }
    std::string line(std::string_view key) const { return text(key) + "\n"; }

    // Installs silently into `folder` and expects success.
    void install(const std::string& folder) {
        const ProgramResult r = setup({"/S", "/D=" + folder});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_EQ(r.out, installed_line(folder));
    }

    // The files, links and registry values an install in `folder` leaves, checked
    // against what the setup carries.
    void expect_installed(const std::string& folder, bool desktop, bool language_created,
                          const std::string& language);

    MachineState state() {
#ifdef _WIN32
        // This test's folder holds the install and the program's temp folder; the
        // prefix's own folders are looked at only where the product writes.
        MachineState s{tree_of(home()), product_registry()};
        for (const auto& [name, value] : tree_of(os::join(m_roaming, std::string(kAppId))).entries)
            s.files.entries["roaming|" + name] = value;
        // Wine writes the link's moment of creation into a .lnk, so links count by what
        // they say.
        for (const std::string& link : {start_link(), desktop_link()}) {
            const auto info = os::read_shortcut(link);
            s.files.entries[link] = info ? "target=" + info->target + " workdir=" + info->workdir +
                                               " icon=" + info->icon + " aumid=" + info->app_user_model_id
                                         : os::path_exists_no_follow(link) ? "<unreadable>" : "<absent>";
        }
        return s;
#else
        return {tree_of("C:\\"), snapshot_registry()};
#endif
    }

    // Every value of the keys the product writes.
    test::Snapshot product_registry() {
        test::Snapshot snap;
        for (std::string_view key : {reg_keys::kUninstall, reg_keys::kInstallDir, reg_keys::kSettings,
                                     reg_keys::kProtocol, reg_keys::kProtocolIcon, reg_keys::kProtocolShell,
                                     reg_keys::kProtocolOpen, reg_keys::kProtocolCommand}) {
            if (!m_hkcu->key_exists(key)) continue;
            snap.entries[std::string(key) + "\\"] = "<key>";
            for (const std::string& name : m_hkcu->value_names(key).value_or(std::vector<std::string>{}))
                snap.entries[std::string(key) + ":" + name] = describe(m_hkcu->read_value(key, name));
        }
        for (std::string_view key : {reg_keys::kRun, reg_keys::kStartupApproved})
            snap.entries[std::string(key) + ":Zarvo"] = describe(m_hkcu->read_value(key, kRunValueName));
        return snap;
    }

    static std::string describe(const IoResult<std::optional<RegValue>>& value) {
        if (!value) return "<error " + value.error().text + ">";
        return describe(*value);
    }
    static std::string describe(const std::optional<RegValue>& value) {
        if (!value) return "<absent>";
        return std::visit(
            [](const auto& v) -> std::string {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, RegValue::String>) return "sz:" + v.text;
                else if constexpr (std::is_same_v<V, RegValue::Dword>) return "dword:" + std::to_string(v.value);
                else return "binary:" + std::string(v.bytes.begin(), v.bytes.end());
            },
            value->v);
    }

    std::optional<std::string> reg_string(std::string_view key, std::string_view name) const {
        return m_hkcu->read_string(key, name);
    }

#ifdef _WIN32
    // Under Wine the product's keys and links are the prefix's own: no test may see
    // another's, and none may leave them behind.
    void remove_product_traces() {
        for (std::string_view key : {reg_keys::kUninstall, reg_keys::kSettings, reg_keys::kProtocol})
            RegDeleteTreeW(HKEY_CURRENT_USER, to_wide(key).c_str());
        for (std::string_view key : {reg_keys::kRun, reg_keys::kStartupApproved})
            RegDeleteKeyValueW(HKEY_CURRENT_USER, to_wide(key).c_str(), L"Zarvo");
        static_cast<void>(os::remove_file(start_link()));
        static_cast<void>(os::remove_file(desktop_link()));
        static_cast<void>(os::remove_tree(os::join(m_roaming, std::string(kAppId))));
    }
    std::optional<test::Turn> m_turn;
#endif

    // The single-instance lock of this test's setups; "another setup" holds it too.
    std::optional<test::OwnInstance> m_own;
    std::shared_ptr<RegistryBackend> m_hkcu;
    std::string m_setup;
    std::string m_local;
    std::string m_roaming;
    std::string m_programs;
    std::string m_desktop;
    std::string m_temp;
    std::string m_lang;
#ifndef _WIN32
    std::string m_langid;
#endif
};

void SilentRun::expect_installed(const std::string& folder, bool desktop, bool language_created,
                                 const std::string& language) {
    const std::string exe = os::join(folder, "Zarvo.exe");
    const std::string uninstaller = os::join(folder, "uninstall.exe");

    // Exactly the three files: no staging folder, no probe file.
    std::set<std::string> names;
    for (const os::DirEntry& e : os::list_dir(folder).value_or(std::vector<os::DirEntry>{})) names.insert(e.name);
    EXPECT_EQ(names, (std::set<std::string>{"Zarvo.exe", "uninstall.exe", "zarvo-install.json"})) << folder;

    const std::string app = os::read_file(exe).value_or("");
    EXPECT_EQ(app.size(), kAppSize);
    const std::string app_sha = test::sha256_of(app);
    EXPECT_EQ(app_sha, embedded_payload().data_sha256);
    const std::string setup_bytes = os::read_file(m_setup).value_or("setup unreadable");
    const std::string copy = os::read_file(uninstaller).value_or("");
    EXPECT_TRUE(copy == setup_bytes) << "uninstall.exe is not a copy of the setup: " << copy.size() << " bytes";

    // The manifest, byte for byte as the setup writes it.
    const auto entry = [](std::string_view path, std::size_t size, std::string_view sha, bool last) {
        return "    {\n      \"path\": \"" + std::string(path) + "\",\n      \"size\": " + std::to_string(size) +
               ",\n      \"sha256\": \"" + std::string(sha) + "\"\n    }" + (last ? "\n" : ",\n");
    };
    const std::string manifest =
        "{\n  \"schema\": 1,\n  \"product\": \"Zarvo\",\n  \"version\": \"1.0.1\",\n  \"files\": [\n" +
        entry("Zarvo.exe", app.size(), app_sha, false) +
        entry("uninstall.exe", setup_bytes.size(), test::sha256_of(setup_bytes), true) +
        "  ],\n  \"shortcuts\": {\n    \"start_menu\": true,\n    \"desktop\": " + (desktop ? "true" : "false") +
        "\n  },\n  \"language_created\": " + (language_created ? "true" : "false") + "\n}";
    EXPECT_EQ(os::read_file(os::join(folder, "zarvo-install.json")).value_or(""), manifest);

    const std::string quoted_uninstaller = "\"" + uninstaller + "\"";
    const struct {
        std::string_view key;
        std::string_view name;
        std::optional<RegValue> value;
    } values[] = {
        {reg_keys::kUninstall, "DisplayName", RegValue::string("Zarvo")},
        {reg_keys::kUninstall, "DisplayVersion", RegValue::string("1.0.1")},
        {reg_keys::kUninstall, "DisplayIcon", RegValue::string("\"" + exe + "\"")},
        {reg_keys::kUninstall, "InstallLocation", RegValue::string("\"" + folder + "\"")},
        {reg_keys::kUninstall, "UninstallString", RegValue::string(quoted_uninstaller + " --uninstall")},
        {reg_keys::kUninstall, "QuietUninstallString", RegValue::string(quoted_uninstaller + " --uninstall /S")},
        {reg_keys::kUninstall, "NoModify", RegValue::dword(1)},
        {reg_keys::kUninstall, "EstimatedSize",
         RegValue::dword(static_cast<std::uint32_t>((app.size() + setup_bytes.size()) / 1024))},
        {reg_keys::kInstallDir, "", RegValue::string(folder)},
        {reg_keys::kProtocol, "URL Protocol", RegValue::string("")},
        {reg_keys::kProtocolCommand, "", RegValue::string("\"" + exe + "\" \"%1\"")},
        {reg_keys::kSettings, "Language", RegValue::string(language)},
        // A silent install keeps the start-with-Windows entry off.
        {reg_keys::kRun, "Zarvo", std::nullopt},
    };
    for (const auto& v : values) {
        EXPECT_EQ(describe(m_hkcu->read_value(v.key, v.name)), describe(v.value)) << v.key << " " << v.name;
    }

    const auto start = os::read_shortcut(start_link());
    ASSERT_TRUE(start.has_value()) << start_link();
    EXPECT_EQ(start->target, exe);
    EXPECT_EQ(os::read_shortcut(desktop_link()).has_value(), desktop);
}

int SilentRun::setup_into_file(const std::vector<std::string>& args, const std::string& out) {
#ifdef _WIN32
    const std::string output = out;
#else
    const std::string output = os::sim::to_host(out).value().string();
#endif
    return test::run_program_into_file(test::runnable(m_setup), args, output, environment());
}

// --- Installs ---------------------------------------------------------------------------

TEST_F(SilentRun, FreshInstallIntoTheDefaultFolder) {
    // A cleanup copy an earlier run left in the temp folder goes with this run.
    const std::string stale = os::join(m_temp, "Zarvo-Cleanup-4711.exe");
    write_file(stale, "MZ");

    const ProgramResult r = setup({"/S"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, installed_line(default_folder()));
    if (m_lang == "en") EXPECT_EQ(r.out, "Zarvo 1.0.1 installed: " + default_folder() + "\n");
    EXPECT_EQ(r.err, "");
    // A fresh install puts a link on the desktop and stores the display language.
    expect_installed(default_folder(), true, true, m_lang);
    EXPECT_FALSE(os::path_exists(stale));
}

TEST_F(SilentRun, EveryFormOfTheFolderArgumentNamesTheSameFolder) {
    // Spaces, non-ASCII letters and the longest folder the rules accept (200 UTF-16
    // units).
    std::string folder = os::join(home(), "Мои игры\\Zarvo Game ");
    folder += std::string(200 - text::to_utf16(folder).size(), 'x');
    ASSERT_EQ(text::to_utf16(folder).size(), 200u);
    const std::size_t space = folder.find(' ');

    const struct {
        std::string what;
        std::vector<std::string> args;
    } forms[] = {
        // Unquoted: the shell splits the folder at its spaces; the setup joins it again.
        {"unquoted", {"/S", "/D=" + folder.substr(0, space), folder.substr(space + 1)}},
        {"quoted", {"/S", "/D=\"" + folder + "\""}},
        {"after the equals sign", {"/s", "/D=", folder}},
    };
    std::optional<MachineState> first;
    for (const auto& form : forms) {
        const ProgramResult r = setup(form.args);
        EXPECT_EQ(r.exit_code, 0) << form.what << "\n" << r.err;
        EXPECT_EQ(r.out, installed_line(folder)) << form.what;
        EXPECT_EQ(r.err, "") << form.what;
        // Every later run is a reinstall in place: it leaves the machine exactly as the
        // first install did.
        if (!first) {
            expect_installed(folder, true, true, m_lang);
            first = state();
        } else {
            EXPECT_EQ(diff(*first, state()), "") << form.what;
        }
    }
}

TEST_F(SilentRun, StoredLanguageValueIsLeftAsItWas) {
    const std::string folder = os::join(home(), "Zarvo");
    // The other language than the display's, spelled as an earlier run may have stored
    // it, and a code that names no language of the setup.
    for (const std::string stored : {std::string(m_lang == "ru" ? " EN " : " Ru "), std::string("de")}) {
        SCOPED_TRACE(stored);
        ASSERT_TRUE(m_hkcu->set_value(reg_keys::kSettings, kLanguageValueName, RegValue::string(stored)).has_value());
        // The console line stays in the display language all the same.
        install(folder);
        if (HasFatalFailure()) return;
        // Not the install's own value: an uninstall with the data keeps it too.
        expect_installed(folder, true, false, stored);
    }
}

#ifndef _WIN32
// Under Wine the program shares the prefix's display language with this test, which
// cannot be changed per program; the twin takes it from the environment.
TEST_F(SilentRun, RussianDisplayLanguageGivesRussianLines) {
    set_display_language("0x0419", "ru");
    const std::string folder = os::join(home(), "Игры\\Zarvo");
    const ProgramResult installed = setup({"/S", "/D=" + folder});
    EXPECT_EQ(installed.exit_code, 0) << installed.err;
    EXPECT_EQ(installed.out, "Zarvo 1.0.1 установлен: " + folder + "\n");
    expect_installed(folder, true, true, "ru");

    const ProgramResult elsewhere = setup({"/S", "/D=C:\\"});
    EXPECT_EQ(elsewhere.exit_code, 7);
    EXPECT_EQ(elsewhere.err, "Эта папка не подходит. Нельзя ставить в корень диска.\n");

    const ProgramResult removed = setup({"/S", "--uninstall"});
    EXPECT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_EQ(removed.out, "Zarvo удалён.\n");
    const ProgramResult again = setup({"/S", "--uninstall"});
    EXPECT_EQ(again.exit_code, 10);
    EXPECT_EQ(again.err, "Zarvo в этой папке не найден.\n");
}
#endif

TEST_F(SilentRun, LineRedirectedToAFileIsUtf8WithOneLineFeed) {
#ifndef _WIN32
    set_display_language("0x0419", "ru");
#endif
    const std::string folder = os::join(home(), "Zarvo");
    const std::string out = os::join(home(), "вывод.txt");
    EXPECT_EQ(setup_into_file({"/S", "/D=" + folder}, out), 0);
    const std::string written = read_file(out);
    EXPECT_EQ(written, installed_line(folder));
    EXPECT_TRUE(text::is_valid_utf8(written));
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1);
    EXPECT_EQ(written.find('\r'), std::string::npos);
}

// --- Refusals: each leaves the machine exactly as it was --------------------------------

TEST_F(SilentRun, RefusalsLeaveTheInstallAsItWas) {
    const std::string folder = os::join(home(), "Games\\Zarvo");
    install(folder);
    if (HasFatalFailure()) return;

    std::optional<test::HeldMutex> other;
    std::optional<IoResult<test::StandIn>> standin;
    const std::string stale = os::join(m_temp, "Zarvo-Cleanup-4711.exe");
    const struct {
        std::string what;
        std::vector<std::string> args;
        std::function<void()> arrange;
        int exit_code;
        std::string err;
    } cases[] = {
        {"a second folder",
         {"/S", "/D=" + os::join(home(), "Other\\Zarvo")},
         [] {},
         7,
         fill_placeholders(text("error.installedElsewhere"), {{"path", folder}})},
        {"a drive root", {"/S", "/D=C:\\"}, [] {}, 7, text("error.invalidPath") + " " + text("path.driveRoot")},
        // Not even an earlier cleanup run's copy is removed before the lock is taken.
        {"another setup, install",
         {"/S"},
         [&] {
             write_file(stale, "MZ");
             other.emplace(m_own->lock_name());
             ASSERT_TRUE(other->held());
         },
         8,
         text("error.alreadyRunning")},
        {"another setup, uninstall",
         {"/S", "--uninstall", "--delete-data"},
         [&] {
             other.emplace(m_own->lock_name());
             ASSERT_TRUE(other->held());
         },
         8,
         text("error.alreadyRunning")},
        // The application itself runs from the install folder.
        {"the application runs, install",
         {"/S"},
         [&] {
             standin.emplace(test::StandIn::start(folder, "Zarvo.exe"));
             ASSERT_TRUE(standin->has_value()) << standin->error().text;
         },
         3,
         text("error.zarvoRunning")},
        {"the application runs, uninstall",
         {"/S", "--uninstall"},
         [&] {
             standin.emplace(test::StandIn::start(folder, "Zarvo.exe"));
             ASSERT_TRUE(standin->has_value()) << standin->error().text;
         },
         3,
         text("error.zarvoRunning")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        if (HasFatalFailure()) return;
        const MachineState before = state();
        const ProgramResult r = setup(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.err, c.err + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(diff(before, state()), "");
        other.reset();
        // The first thing a run does once it holds the lock is to delete such copies.
        static_cast<void>(os::remove_file(stale));
        if (standin) {
            standin.reset();
            // The stand-in took the program's place; the next run checks the real one.
            install(folder);
            if (HasFatalFailure()) return;
        }
    }

    // With the other setup gone, the next one gets the lock.
    const ProgramResult r = setup({"/S"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, installed_line(folder));
}

// Payload verification takes no lock; the silent runs take it before they look at
// anything, so an uninstall with nothing installed still reports the other setup.
TEST_F(SilentRun, OnlyTheSilentRunsWaitForAnotherSetup) {
    const test::HeldMutex other(m_own->lock_name());
    ASSERT_TRUE(other.held());
    const struct {
        std::vector<std::string> args;
        int exit_code;
        std::string out;
        std::string err;
    } cases[] = {
        {{"--verify-payload"}, 0, line("silent.payloadOk"), ""},
        {{"/S", "--uninstall"}, 8, "", line("error.alreadyRunning")},
        {{"/S", "/D=C:\\"}, 8, "", line("error.alreadyRunning")},
    };
    for (const auto& c : cases) {
        const ProgramResult r = setup(c.args);
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << what << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, c.err) << what;
    }
}

// This test's setups take a lock of their own, so a setup that the developer runs in the
// same machine never turns them away; a name whose holder does not exist counts for
// nothing, and the setup is back on the product's lock.
TEST_F(SilentRun, TheTestsLockIsApartFromTheProducts) {
    // Held by this test, or already by a setup that the developer runs.
    const test::HeldMutex product("Local\\ZarvoSetupRunning");
    ASSERT_TRUE(os::named_mutex_exists("Local\\ZarvoSetupRunning"));

    const ProgramResult own = setup({"/S", "--uninstall"});
    EXPECT_EQ(own.exit_code, 10) << own.err;
    EXPECT_EQ(own.err, line("error.notInstalled"));

    std::vector<EnvChange> env = environment();
    for (EnvChange& change : env)
        if (change.name == kTestInstanceVariable) change.value = m_own->name() + "-unheld";
    const ProgramResult unheld = test::run_program(test::runnable(m_setup), {"/S", "--uninstall"}, env);
    EXPECT_EQ(unheld.exit_code, 8) << unheld.err;
    EXPECT_EQ(unheld.err, line("error.alreadyRunning"));
}

// --- Uninstalls ---------------------------------------------------------------------------

TEST_F(SilentRun, UninstallFromTheInstalledUninstaller) {
    const std::string folder = os::join(home(), "Games\\Zarvo");
    install(folder);
    if (HasFatalFailure()) return;
    const std::string uninstaller = os::join(folder, "uninstall.exe");

    const ProgramResult r = run(uninstaller, {"/S"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, line("silent.uninstalled"));
    EXPECT_EQ(r.err, "");

    // Everything but the running uninstaller is gone at once...
    EXPECT_FALSE(os::path_exists(os::join(folder, "Zarvo.exe")));
    EXPECT_FALSE(os::path_exists(os::join(folder, "zarvo-install.json")));
    EXPECT_FALSE(os::path_exists(start_link()));
    EXPECT_FALSE(os::path_exists(desktop_link()));
    for (std::string_view key : {reg_keys::kUninstall, reg_keys::kInstallDir, reg_keys::kProtocol})
        EXPECT_FALSE(m_hkcu->key_exists(key)) << key;
    // ...and the user's language choice stays without --delete-data.
    EXPECT_EQ(reg_string(reg_keys::kSettings, kLanguageValueName), m_lang);

    // ...and the cleanup run removes the uninstaller and the folder once it has ended.
    EXPECT_TRUE(eventually([&] { return !os::path_exists_no_follow(folder); }, 30s))
        << "still there: " << ::testing::PrintToString(snapshot_tree(folder));
    EXPECT_TRUE(os::is_dir(os::join(home(), "Games")));

    // Now nothing is installed.
    const MachineState before = state();
    const ProgramResult none = setup({"/S", "--uninstall"});
    EXPECT_EQ(none.exit_code, 10);
    EXPECT_EQ(none.err, line("error.notInstalled"));
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(diff(before, state()), "");
}

// An install folder with letters beyond the ANSI code page, in which Wine hands a link's
// target back with question marks: the uninstall still knows the install's links for
// its own and removes them, so a later install does not take them for someone else's.
TEST_F(SilentRun, LinksToAFolderBeyondTheAnsiCodePageGoWithTheUninstall) {
    const std::string folder = os::join(home(), "Игры\\Zarvo");
    install(folder);
    if (HasFatalFailure()) return;
    expect_installed(folder, true, true, m_lang);

    const ProgramResult removed = setup({"/S", "--uninstall"});
    EXPECT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_EQ(removed.out, line("silent.uninstalled"));
    EXPECT_FALSE(os::path_exists_no_follow(folder));
    EXPECT_FALSE(os::path_exists_no_follow(start_link()));
    EXPECT_FALSE(os::path_exists_no_follow(desktop_link()));

    // The language value the first install stored stays, and the new install makes and
    // records both links of its own.
    const ProgramResult again = setup({"/S"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, installed_line(default_folder()));
    expect_installed(default_folder(), true, false, m_lang);
}

// A setup saved into a downloads folder that also holds a copy of the program, and
// perhaps some other file named uninstall.exe: the uninstall finds the real install
// through the registry and leaves the downloads alone.
TEST_F(SilentRun, UninstallFromADownloadsFolderHoldingACopyOfTheProgram) {
    for (const bool with_uninstaller : {false, true}) {
        SCOPED_TRACE(with_uninstaller ? "with a file named uninstall.exe" : "with the copy alone");
        const std::string folder = os::join(home(), "Games\\Zarvo");
        install(folder);
        if (HasFatalFailure()) return;
        const std::string downloads = dir(with_uninstaller ? "Downloads\\2" : "Downloads\\1");
        const std::string downloaded_setup = os::join(downloads, "zarvo-setup.exe");
        ASSERT_TRUE(os::copy_file(m_setup, downloaded_setup).has_value());
        write_file(os::join(downloads, "Zarvo.exe"), "a portable copy of the program");
        if (with_uninstaller) write_file(os::join(downloads, "uninstall.exe"), "some other program's uninstaller");
        const test::Snapshot downloads_before = tree_of(downloads);

        const ProgramResult r = run(downloaded_setup, {"/S", "--uninstall"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, line("silent.uninstalled"));
        EXPECT_EQ(r.err, "");

        EXPECT_FALSE(os::path_exists_no_follow(folder));
        EXPECT_FALSE(os::path_exists(start_link()));
        EXPECT_FALSE(m_hkcu->key_exists(reg_keys::kUninstall));
        EXPECT_EQ(test::diff(downloads_before, tree_of(downloads)), "");
    }
}

TEST_F(SilentRun, DeleteDataWithAFileHeldOpen) {
    const std::string folder = os::join(home(), "Games\\Zarvo");
    install(folder);
    if (HasFatalFailure()) return;
    const std::string data = os::join(m_local, "Zarvo");
    const std::string held_path = os::join(data, "EBWebView\\Default\\Cookies");
    write_file(held_path, "cookies");
    write_file(os::join(data, "settings.json"), "{}");
    // One data folder is a link to the user's data elsewhere: only the link goes, and
    // the data that stays is not reported either.
    const std::string elsewhere = dir("Elsewhere");
    write_file(os::join(elsewhere, "state.bin"), "state");
    const bool linked = test::make_link(os::join(m_local, "app.zarvo.desktop"), elsewhere, true);
    if (!linked) write_file(os::join(m_local, "app.zarvo.desktop\\state.bin"), "state");
    write_file(os::join(m_roaming, "app.zarvo.desktop\\config.json"), "{}");
    const HeldOpen held(held_path);
    ASSERT_TRUE(held.open());

    // Run from outside the install folder: nothing is left for a cleanup run.
    const ProgramResult r = setup({"/S", "--uninstall", "--delete-data"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, line("silent.uninstalled"));
    EXPECT_EQ(r.err, "");

    EXPECT_FALSE(os::path_exists_no_follow(folder));
    EXPECT_FALSE(os::path_exists(start_link()));
    EXPECT_FALSE(m_hkcu->key_exists(reg_keys::kSettings)) << "the install's language value goes with the data";
    EXPECT_FALSE(os::path_exists(os::join(data, "settings.json")));
    EXPECT_FALSE(os::path_exists_no_follow(os::join(m_local, "app.zarvo.desktop")));
    EXPECT_FALSE(os::path_exists(os::join(m_roaming, "app.zarvo.desktop")));
    // The file in use and the folders holding it are all that stays.
    EXPECT_EQ(os::path_exists(held_path), HeldOpen::kBlocksDeletion);
    EXPECT_EQ(read_file(os::join(elsewhere, "state.bin")), "state");
    if (!linked) GTEST_SKIP() << "this system cannot make links; the data folder was a plain one";
}

// --- Damaged installs: a clear line, a documented code, nothing of the install lost -----

TEST_F(SilentRun, DamagedInstallsAreReportedAndCanBeRepaired) {
    const std::string folder = os::join(home(), "Games\\Zarvo");
    const std::string io_text = text("error.io");
    const std::string io_prefix = io_text.substr(0, io_text.find("{detail}"));
    const struct {
        std::string what;
        std::function<void()> damage;
        // The silent uninstall run from outside the folder.
        int uninstall_code;
        std::function<void(const std::string& err)> check_err;
    } cases[] = {
        {"a manifest that is not JSON",
         [&] { write_file(os::join(folder, "zarvo-install.json"), "{ not json"); },
         1,
         [&](const std::string& err) {
             EXPECT_TRUE(err.starts_with(io_prefix) && err.size() > io_prefix.size() + 1) << err;
             EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
             EXPECT_TRUE(err.ends_with("\n")) << err;
         }},
        // Without the program the registry's folder is not an install any more.
        {"a half-deleted install",
         [&] { ASSERT_TRUE(os::remove_file(os::join(folder, "Zarvo.exe")).has_value()); },
         10,
         [&](const std::string& err) { EXPECT_EQ(err, line("error.notInstalled")); }},
        {"registry values of the wrong type",
         [&] {
             ASSERT_TRUE(m_hkcu->set_value(reg_keys::kUninstall, "InstallLocation", RegValue::dword(7)).has_value());
             ASSERT_TRUE(m_hkcu->set_value(reg_keys::kInstallDir, "", RegValue::binary({'C', ':', '\\'})).has_value());
             ASSERT_TRUE(m_hkcu->set_value(reg_keys::kSettings, "Language", RegValue::dword(1049)).has_value());
         },
         10,
         [&](const std::string& err) { EXPECT_EQ(err, line("error.notInstalled")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        install(folder);
        if (HasFatalFailure()) return;
        c.damage();
        if (HasFatalFailure()) return;

        const MachineState before = state();
        const ProgramResult refused = setup({"/S", "--uninstall"});
        EXPECT_EQ(refused.exit_code, c.uninstall_code);
        c.check_err(refused.err);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(diff(before, state()), "");

        // Installing again over the damage makes a whole install of it.
        const ProgramResult repaired = setup({"/S", "/D=" + folder});
        EXPECT_EQ(repaired.exit_code, 0) << repaired.err;
        EXPECT_EQ(repaired.out, installed_line(folder));
        const ProgramResult removed = setup({"/S", "--uninstall"});
        EXPECT_EQ(removed.exit_code, 0) << removed.err;
        EXPECT_FALSE(os::path_exists_no_follow(folder));
    }
}

}  // namespace
}  // namespace zarvo
