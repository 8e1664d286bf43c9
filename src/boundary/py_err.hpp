// PyErr: a Python exception held by the module, either pending (a type and a message, not yet
// instantiated) or captured (an exception object taken from the interpreter).
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "boundary/object.hpp"

namespace quib {

class PyErr {
public:
    // A pending error of `type` (borrowed; kept alive by the error) with a UTF-8 message.
    static PyErr pending(PyObject* type, std::string message);
    // A pending error whose message is already a Python object.
    static PyErr pending(PyObject* type, Object message);
    // An exception object taken from the interpreter.
    static PyErr captured(Object exception);

    PyErr(PyErr&&) noexcept = default;
    PyErr& operator=(PyErr&&) noexcept = default;

    // Consumes the error and makes it the interpreter's current exception.
    void raise() &&;

    // The exception object, instantiating a pending error first. Raises an internal fault when
    // the interpreter cannot make it.
    PyObject* instance();

    // The type of the error (borrowed).
    PyObject* type() const noexcept;

private:
    struct Pending {
        Object type;
        std::variant<std::string, Object> message;
    };
    explicit PyErr(Pending pending) : state_(std::move(pending)) {}
    explicit PyErr(Object exception) : state_(std::move(exception)) {}

    std::variant<Pending, Object> state_;
};

// Takes the interpreter's current exception after a C-API call reported failure. A
// PanicException that went out into Python and came back continues as an internal fault.
PyErr fetch_exception();

// "<qualname of the type>: <str of the exception>", lenient about unencodable text.
std::string exception_text(PyErr& error);

// The error of converting the argument `name`: a TypeError gets the argument's name in front.
PyErr argument_error(std::string_view name, PyErr error);

// The exception type of internal faults, created on first use (borrowed, lives for good).
PyObject* panic_exception_type();

}  // namespace quib
