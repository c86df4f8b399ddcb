#pragma once
// Threads with a chosen stack size (std::thread cannot set one).
#include <cstddef>
#include <functional>
#include <string_view>

#include "os/io_error.hpp"

namespace zarvo::os {

// Starts `body` on a new thread whose stack is `stack_bytes` bytes and waits for it to
// end. Fails only when the thread cannot be created.
IoResult<void> run_thread_and_join(std::size_t stack_bytes, std::function<void()> body);

// Starts `body` on a new, detached thread whose stack is `stack_bytes` bytes; nobody
// joins it. Fails only when the thread cannot be created.
IoResult<void> start_detached_thread(std::size_t stack_bytes, std::function<void()> body);

// Names the calling thread, for debuggers and crash reports (SetThreadDescription; on
// the twin the kernel keeps the first 15 bytes). A system without thread names keeps the
// thread unnamed.
void set_current_thread_name(std::string_view name);

}  // namespace zarvo::os
