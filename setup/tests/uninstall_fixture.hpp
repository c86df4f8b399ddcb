#pragma once
// A machine with the application installed on it, as the uninstall tests need it: the
// files, the manifest, both links, the registry entries, the language value and the
// application's data folders, written directly rather than by an install run. Shared by
// the uninstall tests and their fault sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/journal.hpp"
#include "engine/manifest.hpp"
#include "engine/procs.hpp"
#include "engine/registration.hpp"
#include "engine/shortcuts.hpp"
#include "engine/uninstall.hpp"
#include "os/env.hpp"
#include "os/fs.hpp"
#include "support/host.hpp"
#include "support/test_machine.hpp"

namespace zarvo::test {

// What UninstallMachine::install() puts on the machine.
struct Install {
    bool manifest = true;  // false: an install made without one
    bool language_created = true;
    bool autostart = true;
};

class UninstallMachine : public TestMachine {
protected:
    void SetUp() override {
        TestMachine::SetUp();
        fresh();
    }

    // A new, empty machine in the middle of a test (the old one is removed).
    void reset_machine() {
        TestMachine::TearDown();
        TestMachine::SetUp();
        fresh();
    }

    std::string at(std::string_view name) const { return os::join(m_dir, name); }
    std::string exe() const { return at("Zarvo.exe"); }
    std::string staging() const { return at(std::string(kStagingPrefix) + std::to_string(os::current_process_id())); }
    std::string data_dir(int which) const {
        switch (which) {
            case 0: return os::join(m_ctx.local_app_data, "Zarvo");
            case 1: return os::join(m_ctx.local_app_data, "app.zarvo.desktop");
            default: return os::join(m_ctx.roaming_app_data, "app.zarvo.desktop");
        }
    }

    // Values of other programs in the keys the install shares with them, which also makes
    // those keys exist, as they do on every Windows machine.
    void add_neighbours() {
        auto reg = registry();
        set(reg_keys::kRun, "Other", RegValue::string("C:\\Other\\other.exe"));
        set(reg_keys::kStartupApproved, "Other", RegValue::binary(enabled_startup_value()));
        set("Software\\Classes\\.zarvo-test", "", RegValue::string("other.file"));
        set("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other", "DisplayName", RegValue::string("Other"));
        write_file(os::join(m_ctx.programs_dir, "Other.lnk"), "not ours");
    }

    // The application's data: files at several depths, one path far beyond 260
    // characters, names outside ASCII.
    void add_data() {
        write_file(os::join(data_dir(0), "settings.json"), "{}");
        std::string deep = os::join(data_dir(0), "журналы");
        for (int k = 0; k < 8; ++k) deep = os::join(deep, "очень-длинная-папка-" + std::to_string(k));
        write_file(os::join(deep, "запись.log"), "log");
        write_file(os::join(data_dir(1), "EBWebView\\Default\\Preferences"), "prefs");
        write_file(os::join(data_dir(2), "config.toml"), "x = 1");
    }

    void install(const Install& how = {}) {
        write_file(exe(), "application bytes");
        write_file(at("uninstall.exe"), "setup bytes");
        if (how.manifest) {
            const std::string digest(64, 'a');
            Manifest m = Manifest::create("1.0.1", {{"Zarvo.exe", 17, digest}, {"uninstall.exe", 11, digest}}, true,
                                          true);
            m.language_created = how.language_created;
            ASSERT_TRUE(write_manifest(m, at(std::string(kManifestFileName))).has_value());
        }
        {
            // Written through a journal of their own, committed at once.
            InstallJournal journal(os::join(home(), "scratch-journal"), m_ctx);
            ASSERT_EQ(create_shortcut(journal, shortcut_path(m_ctx.programs_dir), exe()), true);
            ASSERT_EQ(create_shortcut(journal, shortcut_path(m_ctx.desktop_dir), exe()), true);
            ASSERT_TRUE(write_registration(*registry(), journal, m_dir, "1.0.1", 28, how.autostart).has_value());
            journal.commit();
        }
        if (!registry()->read_string(reg_keys::kSettings, kLanguageValueName))
            set(reg_keys::kSettings, kLanguageValueName, RegValue::string("ru"));
    }

    void set(std::string_view key, std::string_view name, const RegValue& value) {
        ASSERT_TRUE(registry()->set_value(key, name, value).has_value()) << key << " " << name;
    }

    std::expected<UninstallOutcome, SetupError> uninstall(bool delete_data,
                                                          std::optional<std::string> running = std::nullopt) {
        // By default the setup runs from outside the install folder.
        if (!running) running = os::join(m_ctx.temp_dir, "zarvo-setup.exe");
        return run_uninstall(m_ctx, UninstallRequest{m_dir, std::move(running), delete_data});
    }

    // Every file of the machine: the test's own folder and the user's folders.
    Snapshot files() {
#ifdef _WIN32
        return snapshot_tree(home());
#else
        return snapshot_tree("C:\\");
#endif
    }

    SetupContext m_ctx;
    std::string m_dir;

private:
    void fresh() {
        m_ctx = context();
        // Copies of the application that other tests run at the same time are none of
        // this test's business.
        m_ctx.sandbox_root = home();
        m_dir = os::join(dir("Программы"), "Zarvo Игра");
    }
};

}  // namespace zarvo::test
