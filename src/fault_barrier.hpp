// fault_barrier: the boundary of every function the interpreter calls. It turns a body's
// result into the C-API convention and every C++ exception into PanicException.
#pragma once

#include <expected>
#include <new>

#include "internal_fault.hpp"
#include "object.hpp"
#include "py_err.hpp"

namespace quib {

using PyResult = std::expected<Object, PyErr>;

namespace detail {
// Raises a PanicException with `message`; aborts if even that is impossible.
void raise_panic(const std::string& message) noexcept;
// For a fault that arises while an error is being raised: report and abort.
[[noreturn]] void abort_at_boundary() noexcept;
}  // namespace detail

template <class Body>
PyObject* fault_barrier(Body&& body) noexcept {
    std::string panic_message;
    try {
        PyResult result = body();
        if (result) return result->release();
        try {
            std::move(result.error()).raise();
        } catch (...) {
            detail::abort_at_boundary();
        }
        return nullptr;
    } catch (const InternalFault& fault) {
        panic_message = fault.message();
    } catch (const std::bad_alloc&) {
        panic_message = "memory allocation failed";
        report_fault(panic_message, std::source_location::current());
    } catch (const std::exception& e) {
        panic_message = e.what();
        report_fault(panic_message, std::source_location::current());
    } catch (...) {
        panic_message = "an internal fault occurred in native code";
        report_fault(panic_message, std::source_location::current());
    }
    detail::raise_panic(panic_message);
    return nullptr;
}

}  // namespace quib
