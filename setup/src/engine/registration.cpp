/*
 * Writes the install's registry values through the journal and builds and recognises the
 * start-with-Windows command. write_registration first writes a fixed table of uninstall,
 * install-folder and protocol values, then handles the Run entry: with autostart it writes the
 * command from quote_command, plus the approval data when the StartupApproved key exists; without
 * it, it removes the entry only when run_entry_matches recognises this install's executable.
 * remove_empty_registry_keys tidies the keys afterwards.
 */
#include "engine/registration.hpp"

#include "engine/paths.hpp"
#include "os/fs.hpp"
#include "os/text.hpp"

namespace zarvo {
namespace {

// Whole KiB, rounded down and capped at the DWORD maximum: 1536 bytes give 1, and 5 TiB (more than
// 2^32 - 1 KiB) gives UINT32_MAX.
std::uint32_t estimated_size_kib(std::uint64_t size) {
    std::uint64_t kib = size / 1024;
    return kib > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(kib);
}

// Appended piece by piece: GCC 12 reports a false -Wrestrict for "literal" + std::string
// once inlined at -O2.
std::string quoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    out += s;
    out += '"';
    return out;
}

}  // namespace

IoResult<> write_registration(const RegistryBackend& registry, InstallJournal& journal, std::string_view install_dir,
                              std::string_view version, std::uint64_t size, bool autostart) {
    // Registry texts must be valid text, whatever the folder's name held.
    const std::string dir = text::lossy(install_dir);
    // Built from the lossy folder, so every value names the same text.
    const std::string exe = os::join(dir, "Zarvo.exe");
    const std::string uninstaller = os::join(dir, "uninstall.exe");

    struct Write {
        std::string_view key;
        std::string_view name;
        RegValue value;
    };
    const Write writes[] = {
        {reg_keys::kUninstall, "MainBinaryName", RegValue::string("Zarvo.exe")},
        {reg_keys::kUninstall, "DisplayName", RegValue::string("Zarvo")},
        {reg_keys::kUninstall, "DisplayIcon", RegValue::string(quoted(exe))},
        {reg_keys::kUninstall, "DisplayVersion", RegValue::string(std::string(version))},
        {reg_keys::kUninstall, "Publisher", RegValue::string("Zarvo")},
        {reg_keys::kUninstall, "InstallLocation", RegValue::string(quoted(dir))},
        {reg_keys::kUninstall, "UninstallString", RegValue::string(quoted(uninstaller) + " --uninstall")},
        {reg_keys::kUninstall, "QuietUninstallString", RegValue::string(quoted(uninstaller) + " --uninstall /S")},
        {reg_keys::kUninstall, "NoModify", RegValue::dword(1)},
        {reg_keys::kUninstall, "NoRepair", RegValue::dword(1)},
        {reg_keys::kUninstall, "EstimatedSize", RegValue::dword(estimated_size_kib(size))},
        {reg_keys::kInstallDir, "", RegValue::string(dir)},
        {reg_keys::kProtocol, "", RegValue::string("URL:" + std::string(kAppId) + " protocol")},
        {reg_keys::kProtocol, "URL Protocol", RegValue::string("")},
        {reg_keys::kProtocolIcon, "", RegValue::string(exe + ",0")},
        {reg_keys::kProtocolCommand, "", RegValue::string(quoted(exe) + " \"%1\"")},
    };
    // Written in the table's order; the first failing write ends the call with its error.
    for (const auto& w : writes)
        if (auto r = journal.set_value(w.key, w.name, w.value); !r) return r;

    if (autostart) {
        // The command carries the --autostart flag that run_entry_matches later strips.
        if (auto r = journal.set_value(reg_keys::kRun, kRunValueName, RegValue::string(quote_command(exe))); !r)
            return r;
        // Without this key Windows treats the entry as enabled: nothing to write, and the
        // key is not created.
        if (registry.key_exists(reg_keys::kStartupApproved))
            return journal.set_value(reg_keys::kStartupApproved, kRunValueName,
                                     RegValue::binary(enabled_startup_value()));
        return {};
    }
    // Autostart off: remove the entry only when it starts this install's executable;
    // another install's entry is none of our business.
    if (!stored_command_matches(registry.read_string(reg_keys::kRun, kRunValueName), exe)) return {};
    // The Run value goes before its approval; if its removal fails, the approval is not touched.
    if (auto r = journal.remove_value(reg_keys::kRun, kRunValueName); !r) return r;
    return journal.remove_value(reg_keys::kStartupApproved, kRunValueName);
}

void remove_empty_registry_keys(const RegistryBackend& registry) {
    // Each key comes after every listed key below it, since a key that still has a subkey is not
    // empty: command, open, shell, icon, then the protocol key; kSettings, the parent of
    // kInstallDir, comes last.
    static constexpr std::string_view kDeepestFirst[] = {
        reg_keys::kUninstall,     reg_keys::kProtocolCommand, reg_keys::kProtocolOpen,
        reg_keys::kProtocolShell, reg_keys::kProtocolIcon,    reg_keys::kProtocol,
        reg_keys::kInstallDir,    reg_keys::kSettings,
    };
    for (auto key : kDeepestFirst) (void)registry.delete_key_if_empty(key);
}

std::string quote_command(std::string_view exe) {
    std::string path = text::lossy(exe);
    // "C:\Program Files\Zarvo\Zarvo.exe" is quoted, then the flag follows; "C:\Apps\Zarvo.exe"
    // gives C:\Apps\Zarvo.exe --autostart.
    if (path.find(' ') != std::string::npos) return quoted(path) + " --autostart";
    return path + " --autostart";
}

bool run_entry_matches(std::string_view command, std::string_view exe) {
    static constexpr std::string_view kFlag = "--autostart";
    std::string_view text = text::trim_white_space(command);
    std::string_view candidate;
    // Quoted form: the path is everything up to the closing quote, or to the end when there is
    // none; whatever follows is ignored.
    if (!text.empty() && text.front() == '"') {
        std::string_view rest = text.substr(1);
        candidate = rest.substr(0, rest.find('"'));
    } else {
        // Unquoted form: one trailing --autostart is cut, so "C:\Apps\Zarvo.exe --autostart"
        // leaves "C:\Apps\Zarvo.exe".
        if (text.size() >= kFlag.size() && text.ends_with(kFlag)) text.remove_suffix(kFlag.size());
        // Only trailing white space goes; the leading kind was trimmed already.
        candidate = text::trim_white_space(text);
    }
    return same_path(candidate, exe);
}

bool stored_command_matches(const std::optional<std::string>& command, std::string_view exe) {
    // An absent value never matches.
    return command && run_entry_matches(*command, exe);
}

std::vector<std::uint8_t> enabled_startup_value() {
    // Twelve bytes, all zero but the first, which is 2.
    std::vector<std::uint8_t> bytes(12, 0);
    bytes[0] = 2;
    return bytes;
}

}  // namespace zarvo
