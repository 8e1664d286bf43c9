// Raising the PanicException of an internal fault.
#include "fault_barrier.hpp"

#include <cstdlib>

namespace quib::detail {

void abort_at_boundary() noexcept {
    write_stderr("uncaught panic at ffi boundary\n");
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
