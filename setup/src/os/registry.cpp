// What the registry interface answers the same over every implementation.
#include "os/registry.hpp"

namespace zarvo {

std::optional<std::string> RegistryBackend::read_string(std::string_view key, std::string_view name) const {
    auto value = read_value(key, name);
    if (!value || !*value) return std::nullopt;
    if (auto* s = std::get_if<RegValue::String>(&(*value)->v)) return std::move(s->text);
    return std::nullopt;
}

}  // namespace zarvo
