/*
 * Starts POSIX threads with a chosen stack size, either joined or detached, and names the calling
 * thread. The body is boxed in a heap std::function that passes to the new thread only once
 * pthread_create succeeds; thread_main takes it back so it is freed after running.
 * run_thread_and_join blocks until the body returns, while start_detached_thread returns at once.
 */
#include "os/thread.hpp"

#include <pthread.h>

#include <algorithm>
#include <memory>
#include <string>

#include "os/posix/errno_map.hpp"

namespace zarvo::os {
namespace {

void* thread_main(void* arg) {
    // Taking ownership here frees the boxed body when the thread's work ends, whichever thread
    // started it.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}

IoResult<pthread_t> start(std::size_t stack_bytes, std::function<void()> body, bool detached) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return io_fail(posix::error_of_errno(rc));
    pthread_attr_setstacksize(&attr, stack_bytes);
    if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_t thread{};
    const int rc = pthread_create(&thread, &attr, thread_main, owned.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return io_fail(posix::error_of_errno(rc));
    // Released only after a successful create; on failure the unique_ptr still frees the body
    // here.
    owned.release();
    return thread;
}

}  // namespace

IoResult<void> run_thread_and_join(std::size_t stack_bytes, std::function<void()> body) {
    auto thread = start(stack_bytes, std::move(body), false);
    if (!thread) return io_fail(thread.error());
    pthread_join(*thread, nullptr);
    return {};
}

IoResult<void> start_detached_thread(std::size_t stack_bytes, std::function<void()> body) {
    auto thread = start(stack_bytes, std::move(body), true);
    if (!thread) return io_fail(thread.error());
    return {};
}

void set_current_thread_name(std::string_view name) {
    // The kernel takes at most 15 bytes; a cut never splits a UTF-8 sequence.
    std::size_t size = std::min<std::size_t>(name.size(), 15);
    while (size > 0 && size < name.size() && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) --size;
    pthread_setname_np(pthread_self(), std::string(name.substr(0, size)).c_str());
}

}  // namespace zarvo::os
