// The per-test machine. On the twin its files are reached through the host's own file
// system (never through os::, so the code under test is not its own witness and
// fault-injection counters stay untouched); under Wine through os:: and the registry API.
#include "support/test_machine.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "os/env.hpp"
#include "os/fault.hpp"
#include "os/fs.hpp"
#include "os/text.hpp"
#include "support/host.hpp"

#ifdef _WIN32
#include <windows.h>

#include "os/win32/wide.hpp"
#else
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "os/posix/sim.hpp"
#endif

namespace zarvo::test {
namespace {

// A short stand-in for long content in failure messages.
std::string describe(const std::string& value) {
    if (value.size() <= 64 && text::is_valid_utf8(value) &&
        std::none_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return "\"" + value + "\"";
    std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a, only to tell contents apart
    for (unsigned char c : value) hash = (hash ^ c) * 0x100000001b3ull;
    char buf[64];
    std::snprintf(buf, sizeof buf, "<%zu bytes, fnv %016llx>", value.size(), static_cast<unsigned long long>(hash));
    return buf;
}

}  // namespace

std::string diff(const Snapshot& before, const Snapshot& after) {
    std::string out;
    for (const auto& [name, value] : before.entries) {
        const auto it = after.entries.find(name);
        if (it == after.entries.end())
            out += "- " + name + "\n";
        else if (it->second != value)
            out += "~ " + name + ": " + describe(value) + " -> " + describe(it->second) + "\n";
    }
    for (const auto& [name, value] : after.entries)
        if (!before.entries.contains(name)) out += "+ " + name + ": " + describe(value) + "\n";
    return out;
}

std::string diff(const MachineState& before, const MachineState& after) {
    return diff(before.files, after.files) + diff(before.registry, after.registry);
}

void PrintTo(const Snapshot& snapshot, std::ostream* out) {
    *out << "{";
    for (const auto& [name, value] : snapshot.entries) *out << "\n  " << name << ": " << describe(value);
    *out << "\n}";
}

std::shared_ptr<RegistryBackend> TestMachine::registry() { return m_registry; }

#ifndef _WIN32

namespace {

namespace fs = std::filesystem;

fs::path host_path(std::string_view win) {
    auto host = os::sim::to_host(win);
    EXPECT_TRUE(host.has_value()) << "not a path of the simulated machine: " << win;
    return host.value_or(fs::path("/nonexistent-zarvo-test-path"));
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The host tree below `root`, links recorded with their target and never entered.
Snapshot snapshot_host(const fs::path& root) {
    Snapshot snap;
    std::error_code ec;
    const auto record = [&](const fs::path& path, const std::string& name) {
        const fs::file_status st = fs::symlink_status(path, ec);
        if (fs::is_symlink(st))
            snap.entries[name] = "<link>" + fs::read_symlink(path, ec).string();
        else if (fs::is_directory(st))
            snap.entries[name.empty() ? name : name + "\\"] = "<dir>";
        else
            snap.entries[name] = slurp(path);
        return fs::is_directory(st);
    };
    if (!fs::exists(fs::symlink_status(root, ec))) return snap;
    if (!record(root, "")) return snap;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string name = it->path().lexically_relative(root).string();
        std::replace(name.begin(), name.end(), '/', '\\');
        record(it->path(), name);
    }
    EXPECT_FALSE(ec) << "cannot list " << root << ": " << ec.message();
    return snap;
}

}  // namespace

void TestMachine::SetUp() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/zarvo-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << "cannot create a sim root in " << pattern;
    m_sim_root = pattern;
    os::sim::set_root(m_sim_root);
    os::fault::disarm();
    os::fault::reset_count();
    m_home = "C:\\Machine";
    std::error_code ec;
    fs::create_directories(host_path(m_home), ec);
    ASSERT_FALSE(ec) << ec.message();
    m_registry = os::current_user_registry();
}

void TestMachine::TearDown() {
    os::fault::disarm();
    m_registry.reset();
    std::error_code ec;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(m_sim_root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory() && !it->is_symlink())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_sim_root, ec);
}

SetupContext TestMachine::context() {
    SetupContext ctx;
    ctx.local_app_data = os::known_folder(os::KnownFolder::local_app_data).value_or("");
    ctx.roaming_app_data = os::known_folder(os::KnownFolder::roaming_app_data).value_or("");
    ctx.programs_dir = os::known_folder(os::KnownFolder::programs).value_or("");
    ctx.desktop_dir = os::known_folder(os::KnownFolder::desktop).value_or("");
    ctx.temp_dir = os::temp_dir();
    ctx.registry = m_registry;
    return ctx;
}

std::string TestMachine::dir(std::string_view name) {
    std::string path = os::join(m_home, name);
    std::error_code ec;
    fs::create_directories(host_path(path), ec);
    EXPECT_FALSE(ec) << "cannot create " << path << ": " << ec.message();
    return path;
}

void TestMachine::write_file(std::string_view path, std::string_view bytes) {
    const fs::path host = host_path(path);
    std::error_code ec;
    fs::create_directories(host.parent_path(), ec);
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}

std::string TestMachine::read_file(std::string_view path) {
    const fs::path host = host_path(path);
    std::ifstream in(host, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Snapshot TestMachine::snapshot_tree(std::string_view path) { return snapshot_host(host_path(path)); }

// The twin's registry is a folder tree in the sim root: a key is a folder, its values
// the lines of one file after a header line. The values are taken in name order, as the
// Windows snapshot has them: where a value sits in its key's list means nothing, and a
// value that a rollback puts back is stored anew at the end.
Snapshot TestMachine::snapshot_registry() {
    Snapshot snap = snapshot_host(m_sim_root / "registry");
    for (auto& [name, value] : snap.entries) {
        if (!name.ends_with(".values")) continue;
        std::vector<std::string> lines;
        for (std::size_t pos = 0; pos < value.size();) {
            std::size_t end = value.find('\n', pos);
            if (end == std::string::npos) end = value.size();
            lines.push_back(value.substr(pos, end - pos));
            pos = end + 1;
        }
        if (!lines.empty()) std::sort(lines.begin() + 1, lines.end());
        value.clear();
        for (const auto& line : lines) value += line + "\n";
    }
    return snap;
}

#else  // _WIN32

namespace {

using os::win32::from_wide;
using os::win32::to_wide;

void create_dirs(std::string_view path) {
    if (os::is_dir(path)) return;
    if (auto up = os::parent(path)) create_dirs(*up);
    (void)os::create_dir(path);
}

void snapshot_win(const std::string& path, const std::string& name, Snapshot& snap) {
    const auto info = os::file_info(path, false);
    if (!info) return;
    if (info->is_link) {
        snap.entries[name] = "<link>";
    } else if (info->is_dir) {
        snap.entries[name.empty() ? name : name + "\\"] = "<dir>";
        auto entries = os::list_dir(path);
        EXPECT_TRUE(entries.has_value()) << "cannot list " << path;
        if (!entries) return;
        for (const os::DirEntry& e : *entries)
            snapshot_win(os::join(path, e.name), name.empty() ? e.name : name + "\\" + e.name, snap);
    } else {
        auto bytes = os::read_file(path);
        EXPECT_TRUE(bytes.has_value()) << "cannot read " << path;
        snap.entries[name] = bytes.value_or("");
    }
}

// Every subkey and value below an open key: values as their type and raw bytes.
void snapshot_key(HKEY key, const std::string& name, Snapshot& snap) {
    snap.entries[name.empty() ? name : name + "\\"] = "<key>";
    std::vector<wchar_t> value_name(32768);
    std::vector<BYTE> data(1 << 16);
    for (DWORD i = 0;; ++i) {
        DWORD name_len = static_cast<DWORD>(value_name.size());
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        LONG rc = ::RegEnumValueW(key, i, value_name.data(), &name_len, nullptr, &type, data.data(), &size);
        if (rc == ERROR_MORE_DATA) {
            data.resize(size);
            name_len = static_cast<DWORD>(value_name.size());
            rc = ::RegEnumValueW(key, i, value_name.data(), &name_len, nullptr, &type, data.data(), &size);
        }
        if (rc != ERROR_SUCCESS) break;
        snap.entries[name + ":" + from_wide({value_name.data(), name_len})] =
            "type " + std::to_string(type) + ": " + std::string(reinterpret_cast<const char*>(data.data()), size);
    }
    std::vector<wchar_t> sub(256);
    std::vector<std::string> subkeys;
    for (DWORD i = 0;; ++i) {
        DWORD len = static_cast<DWORD>(sub.size());
        if (::RegEnumKeyExW(key, i, sub.data(), &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        subkeys.push_back(from_wide({sub.data(), len}));
    }
    for (const std::string& s : subkeys) {
        HKEY child = nullptr;
        if (::RegOpenKeyExW(key, to_wide(s).c_str(), 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
        snapshot_key(child, name.empty() ? s : name + "\\" + s, snap);
        ::RegCloseKey(child);
    }
}

unsigned next_machine_number() {
    static unsigned counter = 0;
    return ++counter;
}

}  // namespace

void TestMachine::SetUp() {
    const std::string unique =
        std::to_string(os::current_process_id()) + "-" + std::to_string(next_machine_number());
    m_home = os::temp_dir() + "ZarvoTest-" + unique;
    remove_home();  // a leftover of an earlier run with the same process id
    ASSERT_TRUE(os::create_dir(m_home).has_value()) << "cannot create " << m_home;
    // Directly under Software: a parent key shared by the tests that run side by side
    // would be deleted by one of them, once empty, while another creates its key below
    // it ("Key deleted").
    m_key = "Software\\ZarvoTests-" + unique;
    ::RegDeleteTreeW(HKEY_CURRENT_USER, to_wide(m_key).c_str());
    m_registry = os::current_user_registry(m_key + "\\");
}

// A host link that a test made (see make_host_link) cannot be removed from here under
// Wine: the host removes what is left.
void TestMachine::remove_home() {
    if (!os::remove_tree(m_home) && os::path_exists_no_follow(m_home)) (void)remove_host_tree(m_home);
}

void TestMachine::TearDown() {
    m_registry.reset();
    remove_home();
    // No key yet when the set-up failed before it: an empty name would delete every key
    // of the user's.
    if (!m_key.empty()) ::RegDeleteTreeW(HKEY_CURRENT_USER, to_wide(m_key).c_str());
}

SetupContext TestMachine::context() {
    SetupContext ctx;
    ctx.local_app_data = dir("LocalAppData");
    ctx.roaming_app_data = dir("RoamingAppData");
    ctx.programs_dir = dir("Programs");
    ctx.desktop_dir = dir("Desktop");
    ctx.temp_dir = dir("Temp") + "\\";
    ctx.registry = m_registry;
    return ctx;
}

std::string TestMachine::dir(std::string_view name) {
    std::string path = os::join(m_home, name);
    create_dirs(path);
    EXPECT_TRUE(os::is_dir(path)) << "cannot create " << path;
    return path;
}

void TestMachine::write_file(std::string_view path, std::string_view bytes) {
    if (auto up = os::parent(path)) create_dirs(*up);
    auto written = os::write_file(path, bytes);
    EXPECT_TRUE(written.has_value()) << "cannot write " << path << ": " << (written ? "" : written.error().text);
}

std::string TestMachine::read_file(std::string_view path) {
    auto bytes = os::read_file(path);
    EXPECT_TRUE(bytes.has_value()) << "cannot read " << path;
    return bytes.value_or("");
}

Snapshot TestMachine::snapshot_tree(std::string_view path) {
    Snapshot snap;
    snapshot_win(std::string(path), "", snap);
    return snap;
}

Snapshot TestMachine::snapshot_registry() {
    Snapshot snap;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, to_wide(m_key).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return snap;
    snapshot_key(key, "", snap);
    ::RegCloseKey(key);
    return snap;
}

#endif

}  // namespace zarvo::test
