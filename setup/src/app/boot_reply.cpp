/*
 * Builds the page's first-screen reply. boot_reply gathers the plan, the embedded install source,
 * a check of the plan's folder, the current language, any installed folder and the data folder,
 * then writes them all as one compact JSON object. The nested parts (the plan, the language list
 * and every dictionary) are each finished as their own compact text and spliced in raw. The plan's
 * folders are written byte for byte, so either one that is not valid UTF-8 fails the whole reply,
 * while the other paths are converted lossily and never fail.
 */
#include "app/boot_reply.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/setup_context.hpp"
#include "engine/embedded_payload.hpp"
#include "engine/i18n.hpp"
#include "engine/json_text.hpp"
#include "engine/plan.hpp"
#include "os/fs.hpp"
#include "os/text.hpp"

namespace zarvo {
namespace {

// A folder written exactly as the plan holds it: it must already be valid Unicode.
std::expected<void, std::string> require_unicode(std::string_view path) {
    // The error text shows the folder in its lossy form, so the message itself is valid Unicode
    // even when the folder is not.
    if (text::is_valid_utf8(path)) return {};
    return std::unexpected("cannot write the folder \"" + text::lossy(path) +
                           "\" of the plan: it is not valid Unicode");
}

// Writes mode, dir, dirLocked, desktop, autostart and existing. existing is null when there is no
// earlier install, and version inside it is null when unknown. Both folders are checked, and the
// first one that fails ends the writing.
std::expected<std::string, std::string> plan_json(const BootPlan& plan) {
    if (auto ok = require_unicode(plan.dir); !ok) return std::unexpected(ok.error());
    CompactJsonObject json;
    json.string("mode", plan_mode_name(plan.mode));
    json.string("dir", plan.dir);
    json.boolean("dirLocked", plan.dir_locked);
    json.boolean("desktop", plan.desktop);
    json.boolean("autostart", plan.autostart);
    if (!plan.existing) {
        json.null("existing");
    } else {
        const ExistingInstall& e = *plan.existing;
        if (auto ok = require_unicode(e.dir); !ok) return std::unexpected(ok.error());
        CompactJsonObject existing;
        existing.string("dir", e.dir);
        if (e.version) existing.string("version", *e.version);
        else existing.null("version");
        existing.string("kind", existing_install_kind(e));
        // The inner object is finished first and inserted as raw text, so it is not quoted a
        // second time.
        json.raw("existing", std::move(existing).finish());
    }
    return std::move(json).finish();
}

std::string languages_json() {
    std::string out = "[";
    bool first = true;
    for (const LanguageEntry& row : language_table()) {
        // The comma goes before every entry but the first, so two rows give [{…},{…}] and an empty
        // table gives [].
        if (!first) out.push_back(',');
        first = false;
        CompactJsonObject entry;
        entry.string("code", row.code);
        entry.string("name", row.name);
        out += std::move(entry).finish();
    }
    out.push_back(']');
    return out;
}

// Every dictionary of the table, codes in byte order, each with its keys in byte order.
std::string dictionaries_json() {
    std::vector<std::pair<std::string_view, Dictionary>> all;
    for (const LanguageEntry& row : language_table()) all.emplace_back(row.code, dictionary(row.code));
    // Sorted by code only, so the object's key order does not depend on the order of the language
    // table.
    std::ranges::sort(all, {}, &std::pair<std::string_view, Dictionary>::first);
    CompactJsonObject json;
    for (const auto& [code, dict] : all) {
        CompactJsonObject entries;
        for (const auto& [key, text] : dict) entries.string(key, text);  // a std::map: sorted by key
        json.raw(code, std::move(entries).finish());
    }
    return std::move(json).finish();
}

}  // namespace

std::expected<std::string, std::string> boot_reply(const Shared& shared) {
    const SetupContext& ctx = *shared.context;
    const BootPlan plan = boot_plan(ctx);
    const InstallSource source = embedded_install_source(current_exe_or_default());
    // The check sees the folder in lossy form, so it runs even for a folder that plan_json below
    // will refuse.
    const DirCheck check = check_dir(ctx, source, text::lossy(plan.dir));
    const bool uninstall = shared.uninstall_mode;
    // Read once, so the reply holds a single language even if set_language runs at the same time.
    const std::string language = shared.language.get();
    const std::optional<std::string> installed = find_installed_dir(*ctx.registry);
    const std::string data_dir = os::join(ctx.local_app_data, kProductName);

    // The plan is the only part that can fail, and it is written before the outer object is
    // started.
    auto plan_text = plan_json(plan);
    if (!plan_text) return std::unexpected(plan_text.error());

    CompactJsonObject json;
    json.string("mode", uninstall ? "uninstall" : "install");
    json.boolean("debug", false);
    json.string("version", kVersion);
    json.number("sizeBytes", source.payload.data_size);
    json.string("language", language);
    json.raw("languages", languages_json());
    json.raw("dictionaries", dictionaries_json());
    json.raw("plan", *plan_text);
    json.raw("check", serialize_dir_check(check));
    json.boolean("payloadPresent", true);
    // The remaining paths are texts for display: unpaired surrogates become U+FFFD.
    if (installed) json.string("uninstallDir", text::lossy(*installed));
    else json.null("uninstallDir");
    json.string("dataDir", text::lossy(data_dir));
    return std::move(json).finish();
}

}  // namespace zarvo
