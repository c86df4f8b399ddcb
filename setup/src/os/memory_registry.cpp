// A registry hive held in memory: a tree of keys, each with its values in stored order.
#include "os/memory_registry.hpp"

#include <algorithm>

namespace zarvo {
namespace os {

namespace {

// One node of the hive tree. Its name keeps the spelling it was created with. Subkeys are held
// through unique_ptr, so a node's address stays the same when its parent's vector grows, which
// lets the walks below keep raw pointers.
struct MemoryKey {
    std::string name;
    std::vector<RawRegValue> values;
    std::vector<std::unique_ptr<MemoryKey>> subkeys;

    // Looks for a child by a linear scan with same_reg_name and returns the first match, or
    // nullptr when there is none.
    MemoryKey* find(std::string_view child) const {
        for (const auto& k : subkeys) {
            if (same_reg_name(k->name, child)) return k.get();
        }
        return nullptr;
    }
};

class MemoryHiveStore final : public HiveStore {
public:
    IoResult<bool> key_exists(const KeyPath& key) override { return find(key) != nullptr; }

    // A missing key gives an empty optional rather than an error, while an existing key gives a
    // copy of its values, which may be an empty vector. This lets a caller tell a missing key from
    // a key that has no values.
    IoResult<std::optional<std::vector<RawRegValue>>> load_values(const KeyPath& key) override {
        const MemoryKey* k = find(key);
        if (!k) return std::optional<std::vector<RawRegValue>>();
        return std::optional<std::vector<RawRegValue>>(k->values);
    }

    // Creates every missing key along the path, then replaces the key's whole value list. An empty
    // path writes the root's values.
    IoResult<> store_values(const KeyPath& key, const std::vector<RawRegValue>& values) override {
        MemoryKey* k = &m_root;
        for (const auto& name : key) {
            MemoryKey* next = k->find(name);
            if (!next) {
                k->subkeys.push_back(std::make_unique<MemoryKey>(MemoryKey{name, {}, {}}));
                next = k->subkeys.back().get();
            }
            k = next;
        }
        k->values = values;
        return {};
    }

    // An unknown key gives an empty list, not an error. Names come back in creation order and with
    // their stored spelling.
    IoResult<std::vector<std::string>> subkey_names(const KeyPath& key) override {
        std::vector<std::string> names;
        if (const MemoryKey* k = find(key)) {
            for (const auto& s : k->subkeys) names.push_back(s->name);
        }
        return names;
    }

    // The root, reached by an empty path, is never removed. Erasing the owning unique_ptr drops
    // the key's whole subtree. A missing parent or a missing key still counts as success.
    IoResult<> remove_key(const KeyPath& key) override {
        if (key.empty()) return {};
        KeyPath parent_path(key.begin(), key.end() - 1);
        MemoryKey* parent = find(parent_path);
        if (!parent) return {};
        std::erase_if(parent->subkeys, [&](const auto& k) { return same_reg_name(k->name, key.back()); });
        return {};
    }

private:
    // An empty path gives the root itself. Lookup stops at the first missing name.
    MemoryKey* find(const KeyPath& key) {
        MemoryKey* k = &m_root;
        for (const auto& name : key) {
            k = k->find(name);
            if (!k) return nullptr;
        }
        return k;
    }

    MemoryKey m_root;
};

}  // namespace

std::shared_ptr<HiveRegistry> make_memory_hive() {
    // Not make_shared: with MinGW's static C++ library in C++23 mode its inline use of
    // type_info::operator== clashes with the library's own copy at link time.
    return std::shared_ptr<HiveRegistry>(
        new HiveRegistry(std::shared_ptr<HiveStore>(new MemoryHiveStore), std::string{}, false));
}

}  // namespace os

// Hands out the same hive object through the plain RegistryBackend interface.
std::shared_ptr<RegistryBackend> make_memory_registry() { return os::make_memory_hive(); }

}  // namespace zarvo
