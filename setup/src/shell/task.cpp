#include "shell/task.hpp"

#include <cstdio>
#include <exception>
#include <utility>

namespace zarvo::shell {
namespace {

// Written without building a string: the fault may have been a failed allocation.
void report(std::string_view name, const char* what) {
    std::fputs("the task `", stderr);
    std::fwrite(name.data(), 1, name.size(), stderr);
    if (what) {
        std::fputs("` ended on an exception: ", stderr);
        std::fputs(what, stderr);
    } else {
        std::fputs("` ended on an exception that is not a std::exception", stderr);
    }
    std::fputs("; the run goes on\n", stderr);
    std::fflush(stderr);
}

}  // namespace

void run_task(std::string_view name, std::function<void()> body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        report(name, e.what());
    } catch (...) {
        report(name, nullptr);
    }
    // The body goes here on both paths, with it the call it may still hold; a call that
    // no answer reached is then rejected by the shell as dropped.
    body = nullptr;
}

}  // namespace zarvo::shell
