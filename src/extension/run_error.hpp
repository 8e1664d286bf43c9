// RunError: the one error value with which the body of an exported function fails.
#pragma once

#include <string>
#include <variant>

#include "configuration/config_error.hpp"
#include "configuration/file_text.hpp"
#include "py_err.hpp"

namespace quib {

class RunError {
public:
    RunError(configuration::FileError error) : error_(std::move(error)) {}
    RunError(configuration::ConfigError error) : error_(std::move(error)) {}
    RunError(PyErr error) : error_(std::move(error)) {}

    // An exception raised by a signal handler while the call waited: it ends the call and
    // reaches the caller as it is.
    static RunError interrupted(PyErr error) { return RunError(Interrupted{std::move(error)}); }

    // The text that becomes the RuntimeError's message.
    std::string text();

    // The exception the caller receives. A signal handler's exception, and a Python exception
    // that is not an Exception (KeyboardInterrupt, SystemExit, GeneratorExit and other
    // BaseException-only types), pass unchanged, traceback included. Any other error is rendered
    // and dropped (a captured exception is released here, not chained), giving a pending
    // RuntimeError with that text.
    PyErr into_python_error() &&;

private:
    struct Interrupted {
        PyErr error;
    };
    explicit RunError(Interrupted interrupted) : error_(std::move(interrupted)) {}

    std::variant<configuration::FileError, configuration::ConfigError, PyErr, Interrupted> error_;
};

}  // namespace quib
