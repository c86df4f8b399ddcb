#pragma once
// What the install tests share: a small payload whose every byte is known, a stand-in
// for the setup executable, a recorder of progress reports, and a machine fixture that
// runs installs and tells whether the machine is exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/context.hpp"
#include "engine/install.hpp"
#include "engine/manifest.hpp"
#include "engine/payload.hpp"
#include "engine/registration.hpp"
#include "os/env.hpp"
#include "os/fs.hpp"
#include "os/shortcut.hpp"
#include "os/sha256.hpp"
#include "support/host.hpp"
#include "support/test_machine.hpp"

namespace zarvo::test {

// Bytes that look random and are the same on every run.
inline std::string filler_bytes(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

// A standard Brotli stream that stores `data` in uncompressed meta-blocks of up to
// 64 KiB: valid for every decoder, and made without an encoder on either build.
inline std::string stored_brotli(std::string_view data) {
    std::string out;
    std::uint64_t bits = 0;
    int count = 0;
    const auto put = [&](std::uint64_t value, int width) {
        bits |= value << count;
        count += width;
        while (count >= 8) {
            out.push_back(static_cast<char>(bits & 0xff));
            bits >>= 8;
            count -= 8;
        }
    };
    const auto align = [&] {
        if (count > 0) put(0, 8 - count);
    };
    constexpr std::size_t kBlock = 65536;
    put(0, 1);  // a 16-bit window
    for (std::size_t at = 0; at < data.size(); at += kBlock) {
        const std::size_t len = std::min(kBlock, data.size() - at);
        put(0, 1);        // not the last meta-block
        put(0, 2);        // the length takes four nibbles
        put(len - 1, 16);
        put(1, 1);        // uncompressed
        align();
        out.append(data.substr(at, len));
    }
    put(1, 1);  // the last meta-block,
    put(1, 1);  // and it is empty
    align();
    return out;
}

inline std::string sha256_of(std::string_view bytes) {
    return sha256_hex(os::sha256(std::as_bytes(std::span(bytes.data(), bytes.size()))));
}

// A payload with storage of its own for the stream and the digests.
struct TestPayload {
    std::string raw;
    std::string stream;
    std::string stream_sha256;
    std::string data_sha256;

    explicit TestPayload(std::string data)
        : raw(std::move(data)),
          stream(stored_brotli(raw)),
          stream_sha256(sha256_of(stream)),
          data_sha256(sha256_of(raw)) {}
    TestPayload(const TestPayload&) = delete;
    TestPayload& operator=(const TestPayload&) = delete;

    PayloadDescriptor descriptor() const {
        return PayloadDescriptor{std::as_bytes(std::span(stream.data(), stream.size())), stream_sha256, data_sha256,
                                 raw.size()};
    }
};

// Every report an install made, in order.
struct ProgressLog {
    std::vector<std::pair<float, Stage>> reports;
    // Called after each report with the number of reports so far.
    std::function<void(std::size_t)> on_report;

    ProgressSink sink() {
        return [this](float overall, Stage stage) {
            reports.emplace_back(overall, stage);
            if (on_report) on_report(reports.size());
        };
    }
    std::size_t count(Stage stage) const {
        std::size_t n = 0;
        for (const auto& r : reports) n += r.second == stage;
        return n;
    }
};

class InstallMachine : public TestMachine {
protected:
    static constexpr std::size_t kAppSize = 1'200'000;  // two slices of verification
    static constexpr std::size_t kSetupSize = 600'000;  // three chunks of the copy

    void SetUp() override {
        TestMachine::SetUp();
        m_ctx = context();
        // Copies of the application that other tests run at the same time are none of
        // this test's business.
        m_ctx.sandbox_root = home();
        // Non-ASCII text and a space in the folder the user types.
        m_folder = os::join(home(), "Игры\\Zarvo Game");
        m_setup_exe = os::join(dir("Загрузки"), "zarvo-setup.exe");
        write_file(m_setup_exe, m_setup_bytes);
    }

    InstallSource source(const TestPayload& payload, std::string version = std::string(kVersion)) const {
        return InstallSource{m_setup_exe, std::move(version), payload.descriptor()};
    }
    InstallRequest request(bool desktop = true, bool autostart = false, std::string language = "ru",
                           bool overwrite_language = false) const {
        return InstallRequest{m_folder, std::move(language), desktop, autostart, overwrite_language};
    }

    // Runs an install with a flag that the test may set from the progress log.
    std::expected<std::string, SetupError> install(const InstallSource& src, const InstallRequest& req,
                                                   ProgressLog* log = nullptr, CancelFlag* cancel = nullptr) {
        ProgressLog own_log;
        CancelFlag own_cancel{false};
        return run_install(m_ctx, src, req, cancel ? *cancel : own_cancel, (log ? *log : own_log).sink());
    }

    // An install of an older version of this setup in the folder.
    void install_old(bool desktop, bool autostart) {
        auto installed = install(source(m_old_app, "1.0.0"), request(desktop, autostart));
        ASSERT_TRUE(installed.has_value()) << installed.error().to_json();
    }
    // An install made by the earlier installer: the program, its uninstaller and its
    // registry entries, a start-with-Windows entry and a desktop link, but no manifest.
    void make_legacy_install() {
        write_file(exe(), "program of the earlier installer");
        write_file(at("uninstall.exe"), "uninstaller of the earlier installer");
        const auto reg = registry();
        const std::string uninstaller = "\"" + at("uninstall.exe") + "\"";
        for (const auto& [key, name, value] : {
                 std::tuple{reg_keys::kInstallDir, "", RegValue::string(m_folder)},
                 std::tuple{reg_keys::kInstallDir, "Installer Language", RegValue::string("1049")},
                 std::tuple{reg_keys::kUninstall, "DisplayName", RegValue::string("Zarvo")},
                 std::tuple{reg_keys::kUninstall, "DisplayVersion", RegValue::string("0.9.4")},
                 std::tuple{reg_keys::kUninstall, "UninstallString", RegValue::string(uninstaller)},
                 std::tuple{reg_keys::kUninstall, "EstimatedSize", RegValue::dword(30000)},
                 std::tuple{reg_keys::kRun, "Zarvo", RegValue::string("\"" + exe() + "\"")},
             }) {
            ASSERT_TRUE(reg->set_value(key, name, value).has_value()) << key << " " << name;
        }
        ASSERT_TRUE(os::write_shortcut(desktop_link(), exe(), m_folder, "").has_value());
    }

    std::string at(std::string_view name) const { return os::join(m_folder, name); }
    std::string exe() const { return at("Zarvo.exe"); }
    std::string staging() const {
        return at(std::string(kStagingPrefix) + std::to_string(os::current_process_id()));
    }
    std::string manifest_path() const { return at(kManifestFileName); }
    std::string staged_manifest() const { return os::join(staging(), kManifestFileName); }
    std::string start_link() const { return os::join(m_ctx.programs_dir, "Zarvo.lnk"); }
    std::string desktop_link() const { return os::join(m_ctx.desktop_dir, "Zarvo.lnk"); }

    // Everything an install could touch: on the twin the whole drive C: (the user
    // folders lie outside home()), under Wine this test's folder, which holds them all.
    MachineState state() {
#ifdef _WIN32
        return {snapshot_tree(home()), snapshot_registry()};
#else
        return {snapshot_tree("C:\\"), snapshot_registry()};
#endif
    }

    std::optional<Manifest> manifest() {
        auto read = read_manifest(m_folder);
        EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().text);
        return read ? *read : std::nullopt;
    }
    // Rewrites the install's manifest through `change`.
    void change_manifest(const std::function<void(Manifest&)>& change) {
        std::optional<Manifest> m = manifest();
        ASSERT_TRUE(m.has_value());
        change(*m);
        ASSERT_TRUE(write_manifest(*m, at(kManifestFileName)).has_value());
    }
    std::optional<std::string> language_value() {
        return registry()->read_string(reg_keys::kSettings, kLanguageValueName);
    }

    // The application this setup installs, and an older one for updates.
    const TestPayload m_app{filler_bytes(kAppSize, 1)};
    const TestPayload m_old_app{filler_bytes(kAppSize / 3, 2)};
    SetupContext m_ctx;
    std::string m_folder;
    std::string m_setup_exe;
    const std::string m_setup_bytes = filler_bytes(kSetupSize, 7);
};

}  // namespace zarvo::test
