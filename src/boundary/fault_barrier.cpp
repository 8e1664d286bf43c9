// Raising the PanicException of an internal fault.
#include "boundary/fault_barrier.hpp"

#include <cstdlib>

namespace quib::detail {

void abort_at_boundary() noexcept {
    write_stderr("uncaught panic at ffi boundary\n");
    std::abort();
}

void raise_panic(std::string_view message) noexcept {
    try {
        PyObject* type = panic_exception_type();
        Object text = Object::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
        if (!text) return;  // the interpreter's MemoryError stands in for the panic
        PyErr_SetObject(type, text.get());
    } catch (...) {
        abort_at_boundary();
    }
}

}  // namespace quib::detail
