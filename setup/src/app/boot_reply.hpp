#pragma once
// The answer of `boot`: everything the page needs for its first screen, as one compact
// JSON object.
#include <expected>
#include <string>

#include "app/shared.hpp"

namespace zarvo {

// Computes the plan, checks its folder and writes the answer. Fails with the writer's
// error text when a folder of the plan is not valid Unicode and so cannot be written.
std::expected<std::string, std::string> boot_reply(const Shared& shared);

}  // namespace zarvo
