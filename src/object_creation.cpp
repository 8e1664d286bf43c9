// The internal fault of a basic object that the interpreter could not create.
#include "object_creation.hpp"

#include <string>

#include "internal_fault.hpp"
#include "py_err.hpp"

namespace quib {

Object created_or_fault(PyObject* made, std::string_view what) {
    if (made) return Object::steal(made);
    PyErr error = fetch_exception();
    std::string message = "the interpreter could not create a ";
    message += what;
    message += ": ";
    message += exception_text(error);
    internal_fault(std::move(message));
}

Object name_object(const char* name) { return created_or_fault(PyUnicode_InternFromString(name), "str"); }

}  // namespace quib
