// Texts of the three kinds of RunError.
#include "run_error.hpp"

namespace quib {

std::string RunError::text() {
    struct Render {
        std::string operator()(const configuration::FileError& e) const { return e.text(); }
        std::string operator()(const configuration::ConfigError& e) const { return e.render(); }
        std::string operator()(PyErr& e) const { return exception_text(e); }
    };
    return std::visit(Render{}, error_);
}

PyErr RunError::into_runtime_error() && {
    std::string message = text();
    error_ = configuration::FileError{};  // release whatever the error held
    return PyErr::pending(PyExc_RuntimeError, std::move(message));
}

}  // namespace quib
