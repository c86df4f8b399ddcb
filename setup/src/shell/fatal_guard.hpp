#pragma once
// What the shell runs from the toolkit's or the web engine's callbacks on the main
// thread runs inside this guard. An exception that escaped there would unwind on through
// GTK's C code (and end the process with an abort) or be turned into an error code that
// the engine drops (and the page's call would never settle); instead it is fatal, as
// every fatal error on the main thread is (fatal_on_exception, engine/fatal.hpp).
#include "engine/fatal.hpp"

namespace zarvo::shell {

namespace detail {

template <auto Callback>
struct Guarded;

template <class Result, class... Args, Result (*Callback)(Args...)>
struct Guarded<Callback> {
    static Result call(Args... args) {
        return fatal_on_exception("a callback of the toolkit or the web engine", [&] { return Callback(args...); });
    }
};

}  // namespace detail

// `Callback` as a plain function of the same signature that runs it inside the guard, for
// the toolkit's and the web engine's C callbacks: `G_CALLBACK(guarded<&on_delete>)`.
template <auto Callback>
inline constexpr auto guarded = &detail::Guarded<Callback>::call;

}  // namespace zarvo::shell
