#pragma once
// Watching the message boxes a Windows program shows (Windows build only). Under Wine
// without a display a box is never drawn, so the test stops the program at each call of
// MessageBoxW instead, through the debugging API: it reads the box's title, text and
// flags, lets the test look at the machine while the box would be up, and lets the
// program go on.
#ifdef _WIN32
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zarvo::test {

struct ShownBox {
    std::string title;
    std::string text;
    std::uint32_t flags = 0;
};

struct WatchedRun {
    int exit_code = -1;  // -1: the program could not be started (see `error`)
    std::uint32_t pid = 0;
    std::vector<ShownBox> boxes;
    std::string error;
};

// Runs `program` (a Windows path) with `args` to its end, calling `at_box` at every
// message box, with the program stopped at the call.
WatchedRun run_watching_boxes(const std::string& program, const std::vector<std::string>& args,
                              const std::function<void(const ShownBox&)>& at_box = {});

}  // namespace zarvo::test
#endif
