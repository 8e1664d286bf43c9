// Basic objects, interned names and attribute lookups.
#include "object_creation.hpp"

#include <string>

#include "internal_fault.hpp"

namespace quib {

// On NULL, takes the pending exception and adds its text to the message. internal_fault then
// throws, so nothing is returned on that path.
Object created_or_fault(PyObject* made, std::string_view what) {
    if (made) return Object::steal(made);
    PyErr error = fetch_exception();
    std::string message = "the interpreter could not create a ";
    message += what;
    message += ": ";
    message += exception_text(error);
    internal_fault(std::move(message));
}

Object name_object(std::string_view name) {
    PyObject* made = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
    // Interning may swap `made` for an existing equal str. It is skipped on NULL so that the
    // failure reaches created_or_fault.
    if (made) PyUnicode_InternInPlace(&made);
    return created_or_fault(made, "str");
}

std::expected<Object, PyErr> attribute(PyObject* object, std::string_view name) {
    // A failed lookup is returned as a PyErr, not a fault. Only failing to make the name throws.
    Object found = Object::steal(PyObject_GetAttr(object, name_object(name).get()));
    if (!found) return std::unexpected(fetch_exception());
    return found;
}

}  // namespace quib
