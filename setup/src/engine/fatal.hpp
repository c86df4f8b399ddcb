#pragma once
// Broken invariants of built-in data (a dictionary that does not parse, a language table
// without its fallback row) cannot be handled by the caller in any useful way.
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace zarvo {

// Writes the message and a line break to standard error and ends the whole process with
// exit code 101, whichever thread calls it. Ending only the calling thread is not
// possible without unwinding through code that holds locks and handles, so a fatal
// error met on a worker thread ends the process too.
[[noreturn]] void fatal(std::string_view message);

inline constexpr int kFatalExitCode = 101;

// Runs `fn` and gives back what it returns; an exception that escapes it ends the
// process with the fatal exit code and a line naming `where`.
template <class Fn>
decltype(auto) fatal_on_exception(std::string_view where, Fn&& fn) {
    try {
        return std::forward<Fn>(fn)();
    } catch (const std::exception& e) {
        fatal("an exception escaped " + std::string(where) + ": " + e.what());
    } catch (...) {
        fatal("an exception escaped " + std::string(where));
    }
}

}  // namespace zarvo
