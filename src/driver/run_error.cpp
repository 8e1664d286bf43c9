// Texts of the three kinds of RunError.
#include "driver/run_error.hpp"

namespace quib {

// Not const: PyErr and Interrupted are rendered through non-const references.
std::string RunError::text() {
    struct Render {
        std::string operator()(const configuration::FileError& e) const { return e.text(); }
        std::string operator()(const configuration::ConfigError& e) const { return e.render(); }
        std::string operator()(PyErr& e) const { return exception_text(e); }
        std::string operator()(Interrupted& e) const { return exception_text(e.error); }
    };
    return std::visit(Render{}, error_);
}

PyErr RunError::into_python_error(Replaced replaced) && {
    // A signal handler's exception is returned unchanged, never rendered or chained.
    if (auto* interrupted = std::get_if<Interrupted>(&error_)) return std::move(interrupted->error);
    Object cause;
    if (auto* python = std::get_if<PyErr>(&error_)) {
        PyObject* type = python->type();
        // A type outside Exception, such as KeyboardInterrupt, passes through unchanged with its
        // traceback.
        if (PyType_Check(type) && !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(type),
                                                    reinterpret_cast<PyTypeObject*>(PyExc_Exception))) {
            return std::move(*python);
        }
        // The cause takes its own reference, since resetting error_ below releases the PyErr.
        if (replaced == Replaced::Chained) cause = Object::borrow(python->instance());
    }
    std::string message = text();
    // The message is rendered first because this reset destroys what it is made from.
    error_ = configuration::FileError{};  // release whatever the error held
    if (!cause) return PyErr::pending(PyExc_RuntimeError, std::move(message));
    // Only when chaining: the kept exception becomes this RuntimeError's __cause__.
    PyErr error = PyErr::pending(PyExc_RuntimeError, std::move(message));
    PyObject* exception = error.instance();
    // Takes over the reference to the cause.
    PyException_SetCause(exception, cause.release());
    return error;
}

}  // namespace quib
