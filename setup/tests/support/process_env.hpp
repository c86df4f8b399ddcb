#pragma once
// The environment another process was started with, read from outside it: on the twin
// from /proc, on Windows from the process's own parameter block.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarvo::test {

// The "NAME=value" entries of process `pid`'s environment, waiting a generous while for
// a process that has just started to lay it out; absent when it cannot be read.
std::optional<std::vector<std::string>> process_environment(std::uint32_t pid);

}  // namespace zarvo::test
