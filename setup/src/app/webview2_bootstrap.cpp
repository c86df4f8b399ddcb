#include "app/webview2_bootstrap.hpp"

#include <array>
#include <cstdio>
#include <optional>
#include <vector>

#include "app/message_box.hpp"
#include "engine/i18n.hpp"
#include "engine/webview2.hpp"
#include "os/download.hpp"
#include "os/env.hpp"
#include "os/fs.hpp"
#include "os/trusted_run.hpp"

namespace zarvo {
namespace {

// Microsoft's redirect link to the current Evergreen bootstrapper.
constexpr std::string_view kBootstrapperUrl = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";
constexpr std::string_view kBootstrapperPrefix = "MicrosoftEdgeWebview2Setup-";
constexpr std::string_view kExpectedPublisher = "Microsoft Corporation";
// Shown when the bootstrapper ran well but the runtime is still not registered.
constexpr std::string_view kStillMissing = "WebView2";

std::string hex8(std::uint32_t value) {
    std::array<char, 9> buf{};
    std::snprintf(buf.data(), buf.size(), "%08x", value);
    return buf.data();
}

// Creates a folder with every missing parent. A folder that appears meanwhile (another
// setup creating the same temp folder) is no failure.
IoResult<> create_dir_all(std::string_view path) {
    std::vector<std::string> missing;
    for (std::optional<std::string> at{std::string(path)}; at && !os::is_dir(*at); at = os::parent(*at)) {
        missing.push_back(*at);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (auto made = os::create_dir(*it); !made && !os::is_dir(*it)) return made;
    }
    return {};
}

// The signature checks, in order, stopping at the first that fails; the detail of that
// failure, or none. The verification state is released before this returns.
std::optional<std::string> signature_failure(const os::HeldProgram& program) {
    const std::string prefix = "подпись: ";
    os::AuthenticodeCheck check(program);
    if (const std::uint32_t status = check.status(); status != 0) return prefix + "0x" + hex8(status);
    switch (check.find_signer()) {
        case os::AuthenticodeCheck::SignerLookup::no_provider_data: return prefix + "нет данных";
        case os::AuthenticodeCheck::SignerLookup::no_signer: return prefix + "нет подписанта";
        case os::AuthenticodeCheck::SignerLookup::no_certificate: return prefix + "нет сертификата";
        case os::AuthenticodeCheck::SignerLookup::found: break;
    }
    if (const std::string name = check.signer_name(); name != kExpectedPublisher) return prefix + "издатель " + name;
    if (!check.chains_to_microsoft_root()) return prefix + "корень не Microsoft";
    return std::nullopt;
}

// Downloads the bootstrapper into `file`, checks it and runs it; the detail of the
// first failure, or none when it ran and ended with 0. The file is held from before
// the check until the bootstrapper has ended, so what runs is exactly what was checked.
// The caller deletes the file.
std::optional<std::string> fetch_and_run(const std::string& file) {
    if (const std::int32_t hr = os::download_to_file(kBootstrapperUrl, file); hr != 0)
        return "загрузка: 0x" + hex8(static_cast<std::uint32_t>(hr));
    auto held = os::HeldProgram::hold(file);
    if (!held) return held.error().text;
    if (auto failed = signature_failure(*held)) return failed;
    const std::string args[] = {"/install"};
    auto code = held->run_and_wait(args);
    if (!code) return code.error().text;
    if (*code != 0) return "код завершения " + exit_status_text(*code);
    return std::nullopt;
}

}  // namespace

std::string exit_status_text(std::uint32_t code) {
    if ((code & 0x80000000u) == 0) return "exit code: " + std::to_string(code);
    std::array<char, 9> buf{};
    std::snprintf(buf.data(), buf.size(), "%x", code);
    return std::string("exit code: 0x") + buf.data();
}

void show_webview_failure(std::string_view title, std::string_view language, std::string_view detail) {
    message_box(title, fill_detail_placeholder(tr(language, "native.webviewFailed"), detail), kBoxError);
}

bool ensure_webview2(const SetupContext& ctx) { return ensure_webview2(ctx, os::current_process_id()); }

bool ensure_webview2(const SetupContext& ctx, std::uint32_t pid) {
    if (webview2_runtime_present()) return false;

    const std::string_view language = initial_language(*ctx.registry);
    const std::string title = tr(language, "native.title");
    if (message_box(title, tr(language, "native.webviewAsk"), kBoxQuestion) != kButtonYes) {
        message_box(title, tr(language, "native.webviewDeclined"), kBoxError);
        return true;
    }

    std::optional<std::string> failure;
    if (auto made = create_dir_all(ctx.temp_dir); !made) {
        failure = made.error().text;
    } else {
        const std::string file =
            os::join(ctx.temp_dir, std::string(kBootstrapperPrefix) + std::to_string(pid) + ".exe");
        failure = fetch_and_run(file);
        // Whatever happened from the download on, the file does not stay behind.
        (void)os::remove_file(file);
    }
    if (failure) {
        show_webview_failure(title, language, *failure);
        return true;
    }
    if (webview2_runtime_present()) return false;
    show_webview_failure(title, language, kStillMissing);
    return true;
}

}  // namespace zarvo
