#pragma once
// Threads with a chosen stack size (std::thread cannot set one).
#include <cstddef>
#include <functional>

#include "os/io_error.hpp"

namespace zarvo::os {

// Starts `body` on a new thread whose stack is `stack_bytes` bytes and waits for it to
// end. Fails only when the thread cannot be created.
IoResult<void> run_thread_and_join(std::size_t stack_bytes, std::function<void()> body);

// Starts `body` on a new, detached thread whose stack is `stack_bytes` bytes; nobody
// joins it. Fails only when the thread cannot be created.
IoResult<void> start_detached_thread(std::size_t stack_bytes, std::function<void()> body);

}  // namespace zarvo::os
