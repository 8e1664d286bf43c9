// Raising the PanicException of an internal fault.
#include "fault_barrier.hpp"

#include <unistd.h>

#include <cstdlib>

namespace quib::detail {

void abort_at_boundary() noexcept {
    static constexpr char text[] = "uncaught panic at ffi boundary\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, sizeof text - 1);
    std::abort();
}

void raise_panic(const std::string& message) noexcept {
    try {
        PyErr::pending(panic_exception_type(), message).raise();
    } catch (...) {
        abort_at_boundary();
    }
}

}  // namespace quib::detail
