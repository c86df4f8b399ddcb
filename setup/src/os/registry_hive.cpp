// The registry contract over a HiveStore: the same answers as the Win32 backend for
// missing keys and values, odd stored data and failures.
#include "os/registry_hive.hpp"

#include <algorithm>

#include "os/fault.hpp"
#include "os/text.hpp"

namespace zarvo::os {

namespace {

// Scans in stored order and returns the index of the first name that matches ignoring ASCII case,
// so callers can replace or erase that entry in place; a later entry with the same name is never
// reached.
std::optional<std::size_t> find_value(const std::vector<RawRegValue>& values, std::string_view name) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (same_reg_name(values[i].name, name)) return i;
    }
    return std::nullopt;
}

// Joins names with single backslashes and adds none at either end: {"Software","Zarvo"} gives
// "Software\Zarvo", and the root (an empty path) gives an empty string.
std::string join_key_path(const KeyPath& path) {
    std::string out;
    for (const auto& name : path) {
        if (!out.empty()) out += '\\';
        out += name;
    }
    return out;
}

}  // namespace

std::string normalise_reg_name(std::string_view name) {
    // When there is no NUL, find returns npos and substr keeps the whole name.
    name = name.substr(0, name.find('\0'));
    // The Win32 backend passes names through UTF-16; doing the same here makes an invalid
    // byte the same U+FFFD on every build while WTF-8 surrogates survive.
    return text::from_utf16(text::to_utf16(name));
}

bool same_reg_name(std::string_view a, std::string_view b) { return text::ascii_iequals(a, b); }

// Traces: "A\B" gives {"A","B"}; "A\" gives {"A"} because start reaches the size on the last pass;
// "A\\B", "\A" and a lone "\" each hit an empty name and fail with ERROR_BAD_PATHNAME.
IoResult<KeyPath> parse_key_path(std::string_view path) {
    const std::string text = normalise_reg_name(path);
    KeyPath out;
    if (text.empty()) return out;
    std::size_t start = 0;
    // The loop runs while start equals the size too, so the text after the last backslash is still
    // taken; start becomes size + 1 after the last name.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\\', start), text.size());
        const bool trailing = end == text.size() && start == text.size();
        if (trailing) break;  // one backslash at the end names the same key
        if (end == start) return io_fail(registry_error(reg_error::bad_pathname));
        out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

HiveRegistry::HiveRegistry(std::shared_ptr<HiveStore> store, std::string key_prefix, bool inject_faults)
    : m_store(std::move(store)), m_key_prefix(std::move(key_prefix)), m_inject_faults(inject_faults) {}

// Prefix and key are joined as plain text before splitting, so no backslash is added between them:
// prefix "HKCU\" with key "Software" parses to {"HKCU","Software"}.
IoResult<KeyPath> HiveRegistry::path_of(std::string_view key) const {
    std::string full = m_key_prefix;
    full += key;
    return parse_key_path(full);
}

// The injected error of a test's fault plan, in the HRESULT form every registry failure has.
std::optional<IoError> HiveRegistry::injected_fault() const {
    // With injection off the fault plan is never consulted.
    if (!m_inject_faults) return std::nullopt;
    auto fault = fault::on_mutating_call();
    // A fault carrying a Win32 code is wrapped as a registry error; one without a code is returned
    // unchanged.
    if (fault && fault->os_code) return registry_error(*fault->os_code);
    return fault;
}

// A missing key or value is an empty optional, not an error; raw_value holds the lock, and
// decoding happens after it is released.
IoResult<std::optional<RegValue>> HiveRegistry::read_value(std::string_view key, std::string_view name) const {
    auto raw = raw_value(key, name);
    if (!raw) return io_fail(std::move(raw.error()));
    if (!*raw) return std::nullopt;
    auto decoded = decode_reg_data((*raw)->type, (*raw)->data);
    if (!decoded) return io_fail(decoded.error());
    return std::optional<RegValue>(std::move(*decoded));
}

// Stores one value: a value already there keeps its spelling and its place.
IoResult<> HiveRegistry::store_one(const KeyPath& path, RawRegValue value) const {
    // Expects the store mutex to be held. A missing key starts from an empty list, and
    // store_values then creates the key.
    auto values = m_store->load_values(path);
    if (!values) return io_fail(values.error());
    std::vector<RawRegValue> list = values->value_or(std::vector<RawRegValue>{});
    if (const auto index = find_value(list, value.name)) {
        // Setting "foo" over a stored "Foo" keeps the name "Foo" and its index.
        value.name = list[*index].name;
        list[*index] = std::move(value);
    } else {
        list.push_back(std::move(value));
    }
    return m_store->store_values(path, list);
}

IoResult<> HiveRegistry::set_value(std::string_view key, std::string_view name, const RegValue& value) const {
    // The fault and the encoding are checked before the lock is taken, so either failure leaves
    // the store untouched.
    if (auto fault = injected_fault()) return io_fail(std::move(*fault));
    auto encoded = encode_reg_value(value);
    if (!encoded) return io_fail(encoded.error());
    std::lock_guard lock(m_store->mutex());
    auto path = path_of(key);
    if (!path) return io_fail(path.error());
    return store_one(*path, RawRegValue{normalise_reg_name(name), encoded->type, std::move(encoded->data)});
}

IoResult<> HiveRegistry::delete_value(std::string_view key, std::string_view name) const {
    if (auto fault = injected_fault()) return io_fail(std::move(*fault));
    std::lock_guard lock(m_store->mutex());
    auto path = path_of(key);
    if (!path) return io_fail(path.error());
    auto values = m_store->load_values(*path);
    if (!values) return io_fail(values.error());
    // A missing key or value counts as success and writes nothing.
    if (!*values) return {};
    auto& list = **values;
    const auto index = find_value(list, normalise_reg_name(name));
    if (!index) return {};
    // Erasing keeps the remaining values in their stored order.
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*index));
    return m_store->store_values(*path, list);
}

IoResult<std::vector<std::string>> HiveRegistry::value_names(std::string_view key) const {
    std::lock_guard lock(m_store->mutex());
    auto path = path_of(key);
    if (!path) return io_fail(path.error());
    // A missing key yields an empty list rather than an error.
    auto values = m_store->load_values(*path);
    if (!values) return io_fail(values.error());
    std::vector<std::string> names;
    if (*values) {
        // The same conversion as the Win32 backend's: one U+FFFD per unpaired surrogate.
        for (const auto& v : **values) names.push_back(text::from_utf16_lossy(text::to_utf16(v.name)));
    }
    return names;
}

bool HiveRegistry::key_exists(std::string_view key) const {
    std::lock_guard lock(m_store->mutex());
    auto path = path_of(key);
    if (!path) return false;
    // Parse errors, store errors and a missing key all collapse to false.
    auto exists = m_store->key_exists(*path);
    return exists && *exists;
}

IoResult<bool> HiveRegistry::delete_key_if_empty(std::string_view key) const {
    std::lock_guard lock(m_store->mutex());
    auto path = path_of(key);
    if (!path) return io_fail(path.error());
    // The root of the hive is never deleted.
    if (path->empty()) return false;
    auto values = m_store->load_values(*path);
    if (!values) return io_fail(values.error());
    // A missing key answers false, not an error.
    if (!*values) return false;
    auto subkeys = m_store->subkey_names(*path);
    if (!subkeys) return io_fail(subkeys.error());
    if (!subkeys->empty() || !(*values)->empty()) return false;
    // The fault plan is asked only once the key is known to exist and be empty, so a missing or
    // non-empty key returns false without asking it.
    if (auto fault = injected_fault()) return io_fail(std::move(*fault));
    if (auto removed = m_store->remove_key(*path); !removed) return io_fail(removed.error());
    return true;
}

IoResult<> HiveRegistry::set_raw(std::string_view key, std::string_view name, std::uint32_t type,
                                 std::span<const std::uint8_t> data) const {
    std::lock_guard lock(m_store->mutex());
    auto path = path_of(key);
    if (!path) return io_fail(path.error());
    // Unlike set_value, there is no fault check and no encoding: the bytes and type are stored as
    // given.
    return store_one(*path, RawRegValue{normalise_reg_name(name), type, {data.begin(), data.end()}});
}

IoResult<std::optional<RawRegValue>> HiveRegistry::raw_value(std::string_view key, std::string_view name) const {
    std::lock_guard lock(m_store->mutex());
    auto path = path_of(key);
    if (!path) return io_fail(path.error());
    auto values = m_store->load_values(*path);
    if (!values) return io_fail(values.error());
    if (!*values) return std::nullopt;
    const auto index = find_value(**values, normalise_reg_name(name));
    if (!index) return std::nullopt;
    // Returns a copy of the stored entry, with the name in its stored spelling.
    return std::optional<RawRegValue>((**values)[*index]);
}

// Depth-first walk that uses `path` as a shared stack; each pushed name is popped before the
// result is checked, so the caller's path is restored even on failure. A missing key adds nothing.
IoResult<> HiveRegistry::dump_key(KeyPath& path, HiveDump& out) const {
    auto values = m_store->load_values(path);
    if (!values) return io_fail(values.error());
    if (!*values) return {};
    out.emplace_back(join_key_path(path), std::move(**values));
    auto subkeys = m_store->subkey_names(path);
    if (!subkeys) return io_fail(subkeys.error());
    // std::sort orders names by byte value, which is case-sensitive, so "B" comes before "a".
    std::sort(subkeys->begin(), subkeys->end());
    for (auto& name : *subkeys) {
        path.push_back(std::move(name));
        auto r = dump_key(path, out);
        path.pop_back();
        if (!r) return r;
    }
    return {};
}

IoResult<HiveDump> HiveRegistry::dump() const {
    std::lock_guard lock(m_store->mutex());
    // The empty key parses to the prefix's own path, so the dump starts at the prefix key (or at
    // the hive root when the prefix is empty).
    auto path = path_of("");
    if (!path) return io_fail(path.error());
    HiveDump out;
    if (auto r = dump_key(*path, out); !r) return io_fail(r.error());
    return out;
}

}  // namespace zarvo::os
