// The registry contract, run against every backend of this build: the in-memory hive
// and the current-user registry (the twin's folder tree, or HKEY_CURRENT_USER under a
// throw-away test key when the Windows build runs under Wine).
#include "os/fault.hpp"
#include "os/memory_registry.hpp"
#include "os/registry.hpp"
#include "os/registry_data.hpp"
#include "os/text.hpp"
#include "support/registry_snapshot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "os/win32/wide.hpp"
#else
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "os/posix/sim.hpp"
#include "os/posix/sim_registry.hpp"
#endif

namespace zarvo {

// Lets gtest print RegValue in failure messages. Text is shown lossily together with its byte
// count, so strings that differ only in NULs or in invalid UTF-8 still show different sizes.
void PrintTo(const RegValue& value, std::ostream* out) {
    std::visit(
        [out](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, RegValue::String>) {
                *out << "String{\"" << text::lossy(v.text) << "\" (" << v.text.size() << " bytes)}";
            } else if constexpr (std::is_same_v<V, RegValue::Dword>) {
                *out << "Dword{" << v.value << "}";
            } else {
                *out << "Binary{";
                for (std::uint8_t b : v.bytes) *out << ' ' << static_cast<int>(b);
                *out << " }";
            }
        },
        value.v);
}

namespace {

namespace rt = os::reg_type;
using Bytes = std::vector<std::uint8_t>;

// The raw registry type and bytes exactly as a backend keeps them, compared byte for byte.
struct Stored {
    std::uint32_t type = 0;
    Bytes data;
    bool operator==(const Stored&) const = default;
};

void PrintTo(const Stored& s, std::ostream* out) {
    *out << "type " << s.type << ",";
    for (std::uint8_t b : s.data) *out << ' ' << static_cast<int>(b);
}

// Writes each UTF-16 code unit low byte first, so u"ab" gives {'a', 0, 'b', 0}. A character beyond
// the BMP arrives as two surrogate units. with_nul appends one zero unit.
Bytes utf16le(std::u16string_view s, bool with_nul = false) {
    Bytes out;
    for (char16_t c : s) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    if (with_nul) out.insert(out.end(), {0, 0});
    return out;
}

// Joins byte vectors so planted data can be built from a string part plus stray bytes.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Returns an AssertionResult so that a failed ASSERT or EXPECT prints the backend's error text.
template <class T>
::testing::AssertionResult succeeded(const IoResult<T>& r) {
    if (r) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed with " << r.error().text;
}

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// ---- The backends under test ----------------------------------------------------------

class MemoryUnderTest {
public:
    // ImplName uses kName to label the typed tests. ValueNamesListsEveryValue uses
    // kKeepsInsertionOrder to decide whether listing order is compared.
    static constexpr const char* kName = "Memory";
    static constexpr bool kKeepsInsertionOrder = true;

    const RegistryBackend& reg() const { return *m_hive; }
    // Stores a raw type and bytes directly in the hive, bypassing RegValue, so tests can plant
    // data that set_value cannot produce.
    IoResult<> plant(std::string_view key, std::string_view name, std::uint32_t type, const Bytes& data) {
        return m_hive->set_raw(key, name, type, data);
    }
    // Reports three outcomes: a read error, an absent value, or the stored type and bytes.
    IoResult<std::optional<Stored>> stored(std::string_view key, std::string_view name) {
        auto raw = m_hive->raw_value(key, name);
        if (!raw) return io_fail(raw.error());
        if (!*raw) return std::optional<Stored>();
        return std::optional<Stored>(Stored{(*raw)->type, (*raw)->data});
    }

private:
    // Each test gets a fresh hive, because gtest builds a new fixture for each test.
    std::shared_ptr<os::HiveRegistry> m_hive = os::make_memory_hive();
};

#ifdef _WIN32

using os::win32::to_wide;

// ERROR_SUCCESS becomes an empty success. Any other status becomes an IoError carrying its HRESULT
// form.
IoResult<> win32_result(LSTATUS status) {
    if (status == ERROR_SUCCESS) return {};
    return io_fail(IoError::from_os(hresult_from_win32(status)));
}

// A key of its own for one test, deleted with everything below it afterwards. Each is a
// key of its own directly under Software, which every machine has: a parent shared by
// the tests that run side by side would be deleted by one of them, once empty, while
// another is creating its key below it, and that creation fails with "Key deleted".
class TestKey {
public:
    // The process id and a counter make the name unique across processes and among keys of one
    // process. Any tree left under the same name is deleted first.
    TestKey() {
        static std::atomic<int> counter{0};
        m_path = "Software\\ZarvoTests-run-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
        RegDeleteTreeW(HKEY_CURRENT_USER, to_wide(m_path).c_str());  // left by an earlier process of this id
    }
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;
    // Deletion errors are ignored, since nothing can be reported from a destructor.
    ~TestKey() { RegDeleteTreeW(HKEY_CURRENT_USER, to_wide(m_path).c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

class CurrentUserUnderTest {
public:
    static constexpr const char* kName = "Win32";
    // Wine keeps the values of a key sorted by name; only Windows itself usually lists
    // them in the order they were set.
    static constexpr bool kKeepsInsertionOrder = false;

    const RegistryBackend& reg() const { return *m_reg; }
    // Creates the key under the test prefix with write access, sets the raw value, and closes the
    // handle whether or not the set succeeded.
    IoResult<> plant(std::string_view key, std::string_view name, std::uint32_t type, const Bytes& data) {
        HKEY h = nullptr;
        auto r = win32_result(RegCreateKeyExW(HKEY_CURRENT_USER, to_wide(m_prefix + std::string(key)).c_str(), 0,
                                              nullptr, 0, KEY_WRITE, nullptr, &h, nullptr));
        if (!r) return r;
        r = win32_result(
            RegSetValueExW(h, to_wide(name).c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())));
        RegCloseKey(h);
        return r;
    }
    // A missing key reads as absent. The first query with a null buffer only learns the type and
    // size. The second fills the buffer and is skipped for zero-length data, which returns empty
    // bytes. A value-not-found status also reads as absent.
    IoResult<std::optional<Stored>> stored(std::string_view key, std::string_view name) {
        HKEY h = nullptr;
        const LSTATUS open = RegOpenKeyExW(HKEY_CURRENT_USER, to_wide(m_prefix + std::string(key)).c_str(), 0,
                                           KEY_READ, &h);
        if (open == ERROR_FILE_NOT_FOUND) return std::optional<Stored>();
        if (auto r = win32_result(open); !r) return io_fail(r.error());
        const std::wstring wname = to_wide(name);
        DWORD type = 0;
        DWORD size = 0;
        LSTATUS status = RegQueryValueExW(h, wname.c_str(), nullptr, &type, nullptr, &size);
        Stored out{type, Bytes(size)};
        if (status == ERROR_SUCCESS && size > 0)
            status = RegQueryValueExW(h, wname.c_str(), nullptr, &type, out.data.data(), &size);
        RegCloseKey(h);
        if (status == ERROR_FILE_NOT_FOUND) return std::optional<Stored>();
        if (auto r = win32_result(status); !r) return io_fail(r.error());
        return std::optional<Stored>(std::move(out));
    }

private:
    // Members initialise in declaration order. m_key must come first so that m_prefix and m_reg
    // are built from its path.
    TestKey m_key;
    std::string m_prefix = m_key.path() + "\\";
    std::shared_ptr<RegistryBackend> m_reg = os::current_user_registry(m_prefix);
};

#else

// A sim root of its own for one test, removed afterwards.
class SimRoot {
public:
    // mkdtemp replaces the XXXXXX in place with a unique new directory, and the sim is pointed at
    // it. Failure throws, so the test errors out before any backend is made.
    SimRoot() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zarvo-registry-XXXXXX").string();
        const char* made = ::mkdtemp(tmpl.data());
        if (!made) throw std::runtime_error("mkdtemp failed");
        m_path = made;
        os::sim::set_root(m_path);
    }
    SimRoot(const SimRoot&) = delete;
    SimRoot& operator=(const SimRoot&) = delete;
    // remove_all errors go into ec and are ignored.
    ~SimRoot() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

class CurrentUserUnderTest {
public:
    static constexpr const char* kName = "Twin";
    static constexpr bool kKeepsInsertionOrder = true;

    const RegistryBackend& reg() const { return *m_reg; }
    IoResult<> plant(std::string_view key, std::string_view name, std::uint32_t type, const Bytes& data) {
        return os::sim_registry_set_raw(key, name, type, data);
    }
    IoResult<std::optional<Stored>> stored(std::string_view key, std::string_view name) {
        auto raw = os::sim_registry_raw_value(key, name);
        if (!raw) return io_fail(raw.error());
        if (!*raw) return std::optional<Stored>();
        return std::optional<Stored>(Stored{(*raw)->type, (*raw)->data});
    }

private:
    // m_root is declared before m_reg, so set_root has run before current_user_registry() opens
    // the sim.
    SimRoot m_root;
    std::shared_ptr<RegistryBackend> m_reg = os::current_user_registry();
};

#endif

// Each helper turns a backend failure into a test failure and returns an absent or empty result in
// its place.
template <class Impl>
class RegistryContract : public ::testing::Test {
protected:
    const RegistryBackend& reg() const { return m_impl.reg(); }

    void set(std::string_view key, std::string_view name, const RegValue& value) {
        ASSERT_TRUE(succeeded(reg().set_value(key, name, value))) << key << " / " << name;
    }
    void plant(std::string_view key, std::string_view name, std::uint32_t type, const Bytes& data) {
        ASSERT_TRUE(succeeded(m_impl.plant(key, name, type, data))) << key << " / " << name;
    }
    // The value as the backend reads it; a failure fails the test and reads as absent.
    std::optional<RegValue> read(std::string_view key, std::string_view name) {
        // read_value yields a nested optional: an error, or an optional value.
        auto r = reg().read_value(key, name);
        EXPECT_TRUE(succeeded(r)) << key << " / " << name;
        return r ? *r : std::nullopt;
    }
    std::optional<Stored> stored(std::string_view key, std::string_view name) {
        auto r = m_impl.stored(key, name);
        EXPECT_TRUE(succeeded(r)) << key << " / " << name;
        return r ? *r : std::nullopt;
    }
    std::vector<std::string> names(std::string_view key) {
        auto r = reg().value_names(key);
        EXPECT_TRUE(succeeded(r)) << key;
        return r ? *r : std::vector<std::string>{};
    }

    Impl m_impl;
};

// Names each typed instantiation after its kName, so results read as Memory, Win32 or Twin.
struct ImplName {
    template <class T>
    static std::string GetName(int) {
        return T::kName;
    }
};

using Backends = ::testing::Types<MemoryUnderTest, CurrentUserUnderTest>;
TYPED_TEST_SUITE(RegistryContract, Backends, ImplName);

// ---- The contract ---------------------------------------------------------------------

TYPED_TEST(RegistryContract, MissingKeysAndValuesAreAbsentNotErrors) {
    // The cases are a missing top key, a missing deep path, and a missing child of an existing
    // key. All must read as absent, not as errors.
    this->set("Present", "a", RegValue::dword(1));
    for (std::string_view key : {"Missing", "Missing\\Deeper\\Key", "Present\\Missing"}) {
        SCOPED_TRACE(key);
        [&] {  // a failed ASSERT ends this case only
            auto value = this->reg().read_value(key, "a");
            ASSERT_TRUE(succeeded(value));
            EXPECT_FALSE(value->has_value());
            EXPECT_EQ(this->reg().read_string(key, "a"), std::nullopt);
            EXPECT_EQ(this->names(key), std::vector<std::string>{});
            EXPECT_FALSE(this->reg().key_exists(key));
            // Deleting a value from a missing key succeeds, and delete_key_if_empty reports false.
            EXPECT_TRUE(succeeded(this->reg().delete_value(key, "a")));
            auto deleted = this->reg().delete_key_if_empty(key);
            ASSERT_TRUE(succeeded(deleted));
            EXPECT_FALSE(*deleted);
            // Deleting from a missing key must not create it.
            EXPECT_FALSE(this->reg().key_exists(key));
        }();
    }
    // A missing name in an existing key is absent, and deleting it leaves the other value intact.
    EXPECT_EQ(this->read("Present", "b"), std::nullopt);
    EXPECT_TRUE(succeeded(this->reg().delete_value("Present", "b")));
    EXPECT_EQ(this->read("Present", "a"), RegValue::dword(1));
}

TYPED_TEST(RegistryContract, WritesEachAlternativeInItsStoredForm) {
    struct Case {
        const char* what;
        RegValue value;
        Stored stored;
    };
    // Text is stored as UTF-16LE with one terminating NUL unit, so "" becomes {0, 0} and an
    // embedded NUL stays. A dword is stored little-endian, so 0xDEADBEEF becomes EF BE AD DE.
    // Binary data is kept verbatim, including an empty vector.
    const Case cases[] = {
        {"empty text", RegValue::string(""), {rt::sz, {0, 0}}},
        {"ASCII text", RegValue::string("Zarvo"), {rt::sz, utf16le(u"Zarvo", true)}},
        {"Cyrillic text", RegValue::string("Зарво"), {rt::sz, utf16le(u"Зарво", true)}},
        {"text beyond the BMP", RegValue::string("\U0001D11E!"), {rt::sz, utf16le(u"\U0001D11E!", true)}},
        {"embedded NUL", RegValue::string(std::string("a\0b", 3)), {rt::sz, utf16le(std::u16string(u"a\0b", 3), true)}},
        {"dword zero", RegValue::dword(0), {rt::dword, {0, 0, 0, 0}}},
        {"dword", RegValue::dword(0xDEADBEEF), {rt::dword, {0xEF, 0xBE, 0xAD, 0xDE}}},
        {"empty binary", RegValue::binary({}), {rt::binary, {}}},
        {"binary", RegValue::binary({0, 1, 0xFF, 0}), {rt::binary, {0, 1, 0xFF, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        this->set("Software\\Values", c.what, c.value);
        EXPECT_EQ(this->stored("Software\\Values", c.what), c.stored);
        EXPECT_EQ(this->read("Software\\Values", c.what), c.value);
        // read_string must return the text only for the String alternative and nullopt for dword
        // and binary.
        const auto* text = std::get_if<RegValue::String>(&c.value.v);
        EXPECT_EQ(this->reg().read_string("Software\\Values", c.what),
                  text ? std::optional<std::string>(text->text) : std::nullopt);
    }
}

TYPED_TEST(RegistryContract, ReadsStoredDataOfEveryType) {
    // These codes have the top bit set. They are compared with os_code after a cast to signed 32
    // bits.
    constexpr std::uint32_t kInvalidData = 0x8007000D;
    constexpr std::uint32_t kMoreData = 0x800700EA;
    constexpr std::uint32_t kNoUnicodeTranslation = 0x80070459;
    struct Case {
        const char* what;
        std::uint32_t type;
        Bytes data;
        std::optional<RegValue> value;  // absent: the read fails with `error`
        std::uint32_t error = 0;
    };
    // Nine code units, ending in a double NUL. Multi-strings are read back as raw binary, not as
    // text.
    const Bytes multi = utf16le(std::u16string(u"one\0two\0\0", 9));
    // For sz and expand_sz, every trailing NUL unit is dropped, an odd last byte is ignored,
    // embedded NULs are kept, and environment references are left unexpanded. An unpaired
    // surrogate anywhere fails. A dword needs exactly 4 bytes: 0 to 8 bytes of another length give
    // kInvalidData, and 9 bytes give kMoreData. Every other type, including unknown ones, reads
    // back as binary.
    const Case cases[] = {
        {"expandable text stays unexpanded", rt::expand_sz, utf16le(u"%TEMP%\\Zarvo", true),
         RegValue::string("%TEMP%\\Zarvo")},
        {"every trailing NUL removed", rt::sz, utf16le(std::u16string(u"ab\0\0\0", 5)), RegValue::string("ab")},
        {"odd last byte ignored", rt::sz, utf16le(u"ab") + Bytes{'c'}, RegValue::string("ab")},
        {"embedded NUL kept", rt::sz, utf16le(std::u16string(u"a\0b\0", 4)), RegValue::string(std::string("a\0b", 3))},
        {"no data", rt::sz, {}, RegValue::string("")},
        {"only NULs", rt::expand_sz, {0, 0, 0, 0}, RegValue::string("")},
        {"surrogate pair", rt::sz, utf16le(u"\U0001F600", true), RegValue::string("\U0001F600")},
        {"unpaired high surrogate", rt::sz, utf16le(u"a") + Bytes{0x00, 0xD8, 'b', 0}, std::nullopt,
         kNoUnicodeTranslation},
        {"unpaired low surrogate", rt::expand_sz, Bytes{0x00, 0xDC, 0, 0}, std::nullopt, kNoUnicodeTranslation},
        {"high surrogate before the NULs", rt::sz, Bytes{'a', 0, 0x3D, 0xD8, 0, 0, 0, 0}, std::nullopt,
         kNoUnicodeTranslation},
        {"dword", rt::dword, {0x78, 0x56, 0x34, 0x12}, RegValue::dword(0x12345678)},
        {"dword of no bytes", rt::dword, {}, std::nullopt, kInvalidData},
        {"dword of 3 bytes", rt::dword, {1, 2, 3}, std::nullopt, kInvalidData},
        {"dword of 8 bytes", rt::dword, {1, 2, 3, 4, 5, 6, 7, 8}, std::nullopt, kInvalidData},
        {"dword of 9 bytes", rt::dword, {1, 2, 3, 4, 5, 6, 7, 8, 9}, std::nullopt, kMoreData},
        {"qword", rt::qword, {1, 2, 3, 4, 5, 6, 7, 8}, RegValue::binary({1, 2, 3, 4, 5, 6, 7, 8})},
        {"multi-string", rt::multi_sz, multi, RegValue::binary(multi)},
        {"big-endian dword", rt::dword_big_endian, {0, 0, 0, 1}, RegValue::binary({0, 0, 0, 1})},
        {"none", rt::none, {}, RegValue::binary({})},
        {"binary", rt::binary, {9, 0, 9}, RegValue::binary({9, 0, 9})},
        {"unknown type", 0x1234, {'x', 0}, RegValue::binary({'x', 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            this->plant("Software\\Planted", c.what, c.type, c.data);
            auto got = this->reg().read_value("Software\\Planted", c.what);
            if (c.value) {
                ASSERT_TRUE(succeeded(got));
                EXPECT_EQ(*got, c.value);
            } else {
                ASSERT_FALSE(got.has_value()) << "read as a value";
                // The cast turns these codes negative. The error text must end with that signed
                // number in the "(os error N)" form.
                const auto code = static_cast<std::int32_t>(c.error);
                EXPECT_EQ(got.error().os_code, code);
                EXPECT_TRUE(got.error().text.ends_with(" (os error " + std::to_string(code) + ")")) << got.error().text;
            }
            // read_string answers only for text and folds every error into absent.
            const auto* text = c.value ? std::get_if<RegValue::String>(&c.value->v) : nullptr;
            EXPECT_EQ(this->reg().read_string("Software\\Planted", c.what),
                      text ? std::optional<std::string>(text->text) : std::nullopt);
        }();
    }
}

// One set creates every ancestor down to C. A second set with another type replaces the value and
// leaves a single name.
TYPED_TEST(RegistryContract, SetValueCreatesEveryKeyAndReplacesTheType) {
    this->set("Software\\A\\B\\C", "v", RegValue::string("first"));
    for (std::string_view key : {"Software", "Software\\A", "Software\\A\\B", "Software\\A\\B\\C"}) {
        EXPECT_TRUE(this->reg().key_exists(key)) << key;
    }
    this->set("Software\\A\\B\\C", "v", RegValue::dword(7));
    EXPECT_EQ(this->read("Software\\A\\B\\C", "v"), RegValue::dword(7));
    EXPECT_EQ(this->names("Software\\A\\B\\C"), std::vector<std::string>{"v"});
    // A trailing backslash names the same key.
    EXPECT_EQ(this->read("Software\\A\\B\\C\\", "v"), RegValue::dword(7));
}

// The second set reaches the same key and value despite different ASCII case. It replaces the
// data, but the spelling first used for the key and the name is kept, as the listing shows.
TYPED_TEST(RegistryContract, NamesIgnoreAsciiCaseAndKeepTheirFirstSpelling) {
    this->set("Software\\MixedCase", "ValueName", RegValue::dword(1));
    this->set("SOFTWARE\\mixedcase", "VALUENAME", RegValue::dword(2));
    EXPECT_EQ(this->read("software\\MIXEDCASE", "valuename"), RegValue::dword(2));
    EXPECT_EQ(this->names("Software\\MixedCase"), std::vector<std::string>{"ValueName"});
    EXPECT_TRUE(succeeded(this->reg().delete_value("sOfTwArE\\MiXeDcAsE", "vAlUeNaMe")));
    EXPECT_EQ(this->names("Software\\MixedCase"), std::vector<std::string>{});
}

TYPED_TEST(RegistryContract, ValueNamesListsEveryValue) {
    // The empty name is the key's default value and must be listed like any other.
    const std::vector<std::string> set_order = {"zeta", "", "Язык", "alpha"};
    for (const auto& name : set_order) this->set("Software\\Listed", name, RegValue::string(name));
    // A name with an unpaired surrogate is kept as it was given, and listed with U+FFFD.
    const std::string unpaired = "x\xED\xA0\x80";
    this->set("Software\\Listed", unpaired, RegValue::dword(5));
    // The name reads back by its original bytes, even though listing shows it differently.
    EXPECT_EQ(this->read("Software\\Listed", unpaired), RegValue::dword(5));

    std::vector<std::string> expected = set_order;
    expected.push_back("x\xEF\xBF\xBD");
    auto listed = this->names("Software\\Listed");
    // Sorting both sides compares only the set of names for a backend that does not keep insertion
    // order.
    if (!TypeParam::kKeepsInsertionOrder) {
        std::sort(expected.begin(), expected.end());
        std::sort(listed.begin(), listed.end());
    }
    EXPECT_EQ(listed, expected);
}

TYPED_TEST(RegistryContract, DeleteValueRemovesOnlyThatValue) {
    for (std::string_view name : {"", "a", "b"}) this->set("Software\\Deleting", name, RegValue::dword(1));
    ASSERT_TRUE(succeeded(this->reg().delete_value("Software\\Deleting", "a")));
    // The default value "" is deleted like a named one. The key remains even though only "b" is
    // left.
    ASSERT_TRUE(succeeded(this->reg().delete_value("Software\\Deleting", "")));
    EXPECT_EQ(this->names("Software\\Deleting"), std::vector<std::string>{"b"});
    EXPECT_EQ(this->read("Software\\Deleting", ""), std::nullopt);
    EXPECT_TRUE(this->reg().key_exists("Software\\Deleting"));
}

// Only a key with no values and no subkeys is deleted. A subkey emptied of its values still counts
// as a subkey, so Key stays. The parent is never touched.
TYPED_TEST(RegistryContract, DeleteKeyIfEmptyDeletesOnlyEmptyKeys) {
    struct Case {
        const char* what;
        const char* content_key;   // where a value is set
        const char* content_name;  // its name
        bool remove_value;         // delete that value again before the call
        bool deleted;
    };
    const Case cases[] = {
        {"subkey", "Sub", "v", false, false},
        {"named value", "", "v", false, false},
        {"default value", "", "", false, false},
        {"emptied key", "", "v", true, true},
        {"emptied subkey", "Sub", "v", true, false},
    };
    // Each case gets its own parent, Case0, Case1 and so on, so no case sees another's keys.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            const std::string parent = "Software\\Case" + std::to_string(index++);
            const std::string key = parent + "\\Key";
            // An empty content_key puts the value on Key itself and not on a subkey.
            const std::string content_key = *c.content_key ? key + "\\" + c.content_key : key;
            this->set(content_key, c.content_name, RegValue::dword(1));
            if (c.remove_value) ASSERT_TRUE(succeeded(this->reg().delete_value(content_key, c.content_name)));

            auto deleted = this->reg().delete_key_if_empty(key);
            ASSERT_TRUE(succeeded(deleted));
            EXPECT_EQ(*deleted, c.deleted);
            EXPECT_EQ(this->reg().key_exists(key), !c.deleted);
            EXPECT_EQ(this->reg().key_exists(content_key), !c.deleted);
            EXPECT_TRUE(this->reg().key_exists(parent));
            if (!c.remove_value) EXPECT_EQ(this->read(content_key, c.content_name), RegValue::dword(1));
        }();
    }
}

TYPED_TEST(RegistryContract, KeepsUnusualAndLongNames) {
    struct Case {
        const char* what;
        std::string write_key;
        std::string read_key;  // the same key in another spelling
        std::string name;
    };
    // Windows allows 255 characters in a key name and 16,383 in a value name.
    const std::string long_cyrillic = repeat("Ж", 255);
    const std::string long_mixed = repeat("Ж", 200) + "MixedCase";
    const std::string long_mixed_lower = repeat("Ж", 200) + "mixedcase";
    // Each case writes under one spelling and reads under another. It then deletes the value and
    // expects the emptied key to be deleted, which is checked under the writing spelling.
    const Case cases[] = {
        {"Cyrillic", "Software\\Зарво Тест", "Software\\Зарво Тест", "Имя значения"},
        {"long Cyrillic key", "Software\\" + long_cyrillic, "Software\\" + long_cyrillic, repeat("Я", 2000)},
        {"long key in another case", "Software\\" + long_mixed + "\\Sub", "software\\" + long_mixed_lower + "\\SUB",
         "v"},
        {"longest ASCII key", "Software\\" + repeat("k", 255), "Software\\" + repeat("K", 255), "v"},
        {"slash and percent", "Software\\a/b\\100%25", "Software\\A/B\\100%25", "c/d%"},
        {"dot names", "Software\\.\\..\\.values\\.name", "Software\\.\\..\\.VALUES\\.NAME", ".."},
        {"tab and newline in a value name", "Software\\Plain", "Software\\Plain", "a\tb\nc\r%0A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            this->set(c.write_key, c.name, RegValue::string(c.what));
            EXPECT_TRUE(this->reg().key_exists(c.read_key));
            EXPECT_EQ(this->reg().read_string(c.read_key, c.name), c.what);
            EXPECT_EQ(this->names(c.read_key), std::vector<std::string>{c.name});
            ASSERT_TRUE(succeeded(this->reg().delete_value(c.read_key, c.name)));
            auto deleted = this->reg().delete_key_if_empty(c.read_key);
            ASSERT_TRUE(succeeded(deleted));
            EXPECT_TRUE(*deleted);
            EXPECT_FALSE(this->reg().key_exists(c.write_key));
        }();
    }
}

// Four threads share one backend and each writes 25 names, 100 distinct values in all. Every one
// must then be listed and read back.
TYPED_TEST(RegistryContract, SharedBetweenThreads) {
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string name = std::to_string(t) + "-" + std::to_string(i);
                if (!this->reg().set_value("Software\\Threads", name, RegValue::dword(static_cast<std::uint32_t>(i))))
                    ++failures;
                // A dword is never text, so any non-null result from read_string is counted as a
                // failure.
                if (this->reg().read_string("Software\\Threads", name)) ++failures;  // a Dword is no text
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    auto listed = this->names("Software\\Threads");
    EXPECT_EQ(listed.size(), static_cast<std::size_t>(kThreads * kEach));
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            EXPECT_EQ(this->read("Software\\Threads", std::to_string(t) + "-" + std::to_string(i)),
                      RegValue::dword(static_cast<std::uint32_t>(i)));
        }
    }
}

// ---- The values themselves ------------------------------------------------------------

TEST(RegValue, EqualOnlyForTheSameAlternativeAndContent) {
    struct Case {
        RegValue a;
        RegValue b;
        bool equal;
    };
    const Case cases[] = {
        {RegValue::string("1"), RegValue::string("1"), true},
        {RegValue::string("a"), RegValue::string("A"), false},
        {RegValue::string("1"), RegValue::dword(1), false},
        {RegValue::string("1"), RegValue::binary({'1'}), false},
        {RegValue::string(""), RegValue::binary({}), false},
        {RegValue::dword(0), RegValue::binary({0, 0, 0, 0}), false},
        {RegValue::dword(5), RegValue::dword(5), true},
        {RegValue::dword(5), RegValue::dword(6), false},
        {RegValue::binary({1, 2}), RegValue::binary({1, 2}), true},
        {RegValue::binary({1, 2}), RegValue::binary({1, 2, 0}), false},
    };
    // Both directions are checked, so equality is symmetric. Values of different alternatives are
    // unequal even with matching bytes, for example dword(0) against binary {0, 0, 0, 0}.
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << ::testing::PrintToString(c.a) << " vs " << ::testing::PrintToString(c.b);
        EXPECT_EQ(c.b == c.a, c.equal);
    }
}

// ---- The current user's registry ------------------------------------------------------

// The prefix is put in front of every key path as it is, with no separator added.
TEST(CurrentUserRegistry, PutsThePrefixVerbatimBeforeEveryKey) {
#ifdef _WIN32
    // On Windows the base is the test key plus a backslash. On the twin it is empty, since the sim
    // root already isolates the test.
    TestKey test_key;
    const std::string base = test_key.path() + "\\";
#else
    SimRoot root;
    const std::string base;
#endif
    // With no separator added, "Soft" plus "ware\\Zarvo" is read by the plain backend as
    // "Software\\Zarvo". The plain backend sees no top-level "ware" key.
    auto prefixed = os::current_user_registry(base + "Soft");
    auto plain = os::current_user_registry(base);
    ASSERT_TRUE(succeeded(prefixed->set_value("ware\\Zarvo", "Language", RegValue::string("ru"))));
    EXPECT_EQ(plain->read_string("Software\\Zarvo", "Language"), "ru");
    EXPECT_TRUE(prefixed->key_exists("ware"));
    EXPECT_FALSE(plain->key_exists("ware"));
}

#ifndef _WIN32

// ---- The twin's file-backed registry --------------------------------------------------

TEST(TwinRegistry, InjectedFaultFailsTheMutationAndChangesNothing) {
    SimRoot root;
    auto reg = os::current_user_registry();
    ASSERT_TRUE(succeeded(reg->set_value("F\\Key", "a", RegValue::dword(1))));
    // F\Empty is left with no values, so the delete-key case has something it may delete.
    ASSERT_TRUE(succeeded(reg->set_value("F\\Empty", "x", RegValue::dword(1))));
    ASSERT_TRUE(succeeded(reg->delete_value("F\\Empty", "x")));

    struct Op {
        const char* what;
        std::function<IoResult<>()> run;
    };
    const Op ops[] = {
        {"set an existing value", [&] { return reg->set_value("F\\Key", "a", RegValue::dword(2)); }},
        {"set a value under new keys", [&] { return reg->set_value("F\\New\\Key", "a", RegValue::dword(2)); }},
        {"delete a value", [&] { return reg->delete_value("F\\Key", "a"); }},
        {"delete an empty key",
         [&]() -> IoResult<> {
             auto r = reg->delete_key_if_empty("F\\Empty");
             if (!r) return io_fail(r.error());
             // A refusal becomes an error, so the unfaulted rerun below counts only a real
             // deletion as success.
             if (!*r) return io_fail(IoError::custom(IoKind::other, "not deleted"));
             return {};
         }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.what);
        [&] {  // a failed ASSERT ends this case only
            // The first mutating step fails. The hive must equal its snapshot afterwards, and the
            // same call without the fault must change it.
            const os::HiveDump before = test::registry_snapshot(*reg);
            os::fault::arm(1, win32_error::disk_full);
            auto failed = op.run();
            os::fault::disarm();
            ASSERT_FALSE(failed.has_value());
            EXPECT_EQ(failed.error().os_code, hresult_from_win32(win32_error::disk_full));
            EXPECT_EQ(test::registry_snapshot(*reg), before);
            // Without the fault the same call changes the hive.
            EXPECT_TRUE(succeeded(op.run()));
            EXPECT_NE(test::registry_snapshot(*reg), before);
        }();
    }
}

TEST(TwinRegistry, OnlyMutatingOperationsAreFaultSteps) {
    SimRoot root;
    auto reg = os::current_user_registry();
    ASSERT_TRUE(succeeded(reg->set_value("K\\Sub", "a", RegValue::dword(1))));
    struct Op {
        const char* what;
        std::function<void()> run;
        std::uint64_t steps;
    };
    // Reads, and a delete_key_if_empty that refuses because K still holds Sub, count no step. A
    // set or a value delete counts one, even on a missing key. Deleting the last value and then
    // the emptied key counts two.
    const Op ops[] = {
        {"read_value", [&] { (void)reg->read_value("K\\Sub", "a"); }, 0},
        {"read_string", [&] { (void)reg->read_string("K\\Sub", "a"); }, 0},
        {"value_names", [&] { (void)reg->value_names("K\\Sub"); }, 0},
        {"key_exists", [&] { (void)reg->key_exists("K\\Sub"); }, 0},
        {"delete_key_if_empty refusing", [&] { (void)reg->delete_key_if_empty("K"); }, 0},
        {"set_value", [&] { (void)reg->set_value("K\\Sub", "b", RegValue::dword(1)); }, 1},
        {"delete_value", [&] { (void)reg->delete_value("K\\Sub", "b"); }, 1},
        {"delete_value of a missing key", [&] { (void)reg->delete_value("K\\Missing", "b"); }, 1},
        {"delete_key_if_empty deleting", [&] {
             (void)reg->delete_value("K\\Sub", "a");
             (void)reg->delete_key_if_empty("K\\Sub");
         }, 2},
    };
    for (const Op& op : ops) {
        os::fault::reset_count();
        op.run();
        EXPECT_EQ(os::fault::mutating_calls(), op.steps) << op.what;
    }
    // The last operation emptied and deleted K\Sub.
    EXPECT_FALSE(reg->key_exists("K\\Sub"));
}

TEST(TwinRegistry, KeepsKeysAsFoldersAndChecksTheValuesFile) {
    SimRoot root;
    ASSERT_TRUE(succeeded(os::current_user_registry()->set_value("Software\\Zarvo", "Language", RegValue::string("ru"))));
    // Another backend of the same sim root reads the value from the disk.
    auto reg = os::current_user_registry();
    // A second backend over the same root finds the value on disk, with case-insensitive key and
    // name.
    EXPECT_EQ(reg->read_string("software\\zarvo", "language"), "ru");

    // The key's folder holds its values file and nothing else: no temporary file is left.
    const auto folder = root.path() / "registry" / "HKCU" / "Software" / "Zarvo";
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(folder)) entries.push_back(e.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{".values"});

    // A damaged values file is an error, not a missing value.
    for (const char* damage : {"garbage\n", "zarvo-registry-values 1\n1\tLanguage\t7\n", "zarvo-registry-values 1\n1\tx"}) {
        SCOPED_TRACE(damage);
        [&] {  // a failed ASSERT ends this case only
            // Truncating replaces the values file entirely with the damaged content.
            std::ofstream(folder / ".values", std::ios::binary | std::ios::trunc) << damage;
            auto value = reg->read_value("Software\\Zarvo", "Language");
            ASSERT_FALSE(value.has_value());
            EXPECT_EQ(value.error().os_code, hresult_from_win32(1009));
            EXPECT_EQ(reg->read_string("Software\\Zarvo", "Language"), std::nullopt);
            EXPECT_TRUE(reg->key_exists("Software\\Zarvo"));
        }();
    }
}

#endif

}  // namespace
}  // namespace zarvo
