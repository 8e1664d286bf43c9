// Runs a function on a stack of at least a given size: on this thread when enough of its
// stack is left, otherwise on a short-lived thread of that size that is joined at once.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace quib::configuration {

// Bytes of stack still free below the current frame of the calling thread (0 if unknown).
std::size_t remaining_stack_bytes() noexcept;

// Runs `job` on a new thread with a stack of `bytes` and waits for it. Throws std::system_error
// when no thread can be started.
void run_on_new_stack(std::size_t bytes, const std::function<void()>& job);

template <class F>
auto run_with_stack(std::size_t bytes, F&& f) -> decltype(f()) {
    if (remaining_stack_bytes() >= bytes) return f();
    std::optional<decltype(f())> result;
    std::exception_ptr failure;
    run_on_new_stack(bytes, [&] {
        try {
            result.emplace(f());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

}  // namespace quib::configuration
