// fault_barrier: the boundary of every function the interpreter calls. It turns a body's
// result into the C-API convention and every C++ exception into PanicException.
#pragma once

#include <expected>
#include <new>
#include <string_view>

#include "boundary/internal_fault.hpp"
#include "boundary/object.hpp"
#include "platform/forced_unwind.hpp"
#include "boundary/py_err.hpp"

namespace quib {

using PyResult = std::expected<Object, PyErr>;

namespace detail {
// Raises a PanicException with `message`; aborts if even that is impossible. Makes no C++
// allocation, so that it also serves when memory has run out.
void raise_panic(std::string_view message) noexcept;
// For a fault that arises while an error is being raised: report and abort.
[[noreturn]] void abort_at_boundary() noexcept;
}  // namespace detail

// Not noexcept, and every catch-all lets platform::forced_unwind through (forced_unwind.hpp): a
// thread that takes the interpreter lock back while the interpreter shuts down is ended by the C
// library with that unwind, which must reach the thread's start to end it quietly. Swallowing it, or meeting a
// noexcept frame on the way, terminates the whole process instead.
// The forced unwind carries no C++ object: a handler for it binds a reference to nothing, which
// the undefined-behaviour sanitizer's null check would report.
template <class Body>
__attribute__((no_sanitize("null"))) PyObject* fault_barrier(Body&& body) {
    // The handlers use fixed texts and texts that exist already: a second allocation failure
    // inside a handler would end the process.
    try {
        PyResult result = body();
        if (result) return result->release();
        try {
            std::move(result.error()).raise();
        } catch (const platform::forced_unwind&) {
            throw;
        } catch (...) {
            platform::continue_forced_unwind();
            detail::abort_at_boundary();
        }
        return nullptr;
    } catch (const platform::forced_unwind&) {
        throw;
    } catch (const InternalFault& fault) {
        detail::raise_panic(fault.message());
    } catch (const std::bad_alloc&) {
        report_fault("memory allocation failed", std::source_location::current());
        detail::raise_panic("memory allocation failed");
    } catch (const std::exception& e) {
        report_fault(e.what(), std::source_location::current());
        detail::raise_panic(e.what());
    } catch (...) {
        platform::continue_forced_unwind();
        report_fault("an internal fault occurred in native code", std::source_location::current());
        detail::raise_panic("an internal fault occurred in native code");
    }
    return nullptr;
}

}  // namespace quib
