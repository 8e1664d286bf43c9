// Stack measurement, and the helper thread.
#include "configuration/stack_runner.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>

#include "platform/thread_stack.hpp"

namespace quib::configuration {

// The result is the distance from a local variable's address down to the stack's low end. It is 0
// when the low end is unknown or the address is not above it.
std::size_t remaining_stack_bytes() noexcept {
    // The lowest address of this thread's stack, where the system says; asked once per thread.
    thread_local const std::optional<std::uintptr_t> bottom = platform::thread_stack_low_end();
    if (!bottom) return 0;
    char here;
    const auto sp = reinterpret_cast<std::uintptr_t>(&here);
    return sp > *bottom ? sp - *bottom : 0;
}

namespace {

// This is the pthread entry point. The pointer is to the caller's std::function, which stays alive
// because run_on_new_stack joins the thread before returning.
void* call_job(void* job) {
    (*static_cast<const std::function<void()>*>(job))();
    return nullptr;
}

}  // namespace

void run_on_new_stack(std::size_t bytes, const std::function<void()>& job) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) throw std::system_error(rc, std::generic_category());
    int rc = pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, call_job, const_cast<std::function<void()>*>(&job));
    // The attributes are destroyed on every path before any throw, whether the size was refused or
    // the thread did not start.
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start a parser thread");
    // Waiting here keeps `job` alive and makes the call synchronous for run_with_stack.
    pthread_join(thread, nullptr);
}

}  // namespace quib::configuration
