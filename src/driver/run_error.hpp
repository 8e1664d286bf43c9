// RunError: the one error value with which the body of an exported function fails.
#pragma once

#include <string>
#include <variant>

#include "configuration/config_error.hpp"
#include "configuration/file_text.hpp"
#include "boundary/py_err.hpp"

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

    // What becomes of a Python exception that the RuntimeError replaces.
    enum class Replaced {
        Released,  // released here, not chained
        Chained,   // kept as the RuntimeError's __cause__
    };

    // The exception the caller receives. A signal handler's exception, and a Python exception
    // that is not an Exception (KeyboardInterrupt, SystemExit, GeneratorExit and other
    // BaseException-only types), pass unchanged, traceback included. Any other error is rendered
    // and dropped, giving a RuntimeError with that text; a Python exception it replaces is
    // released or chained as `replaced` says.
    PyErr into_python_error(Replaced replaced = Replaced::Released) &&;

    // The failure to load the file that this error is, if it is one: the file not read, or its
    // text not a configuration.
    const configuration::FileError* file_error() const noexcept { return std::get_if<configuration::FileError>(&error_); }
    const configuration::ConfigError* config_error() const noexcept {
        return std::get_if<configuration::ConfigError>(&error_);
    }

private:
    struct Interrupted {
        PyErr error;
    };
    explicit RunError(Interrupted interrupted) : error_(std::move(interrupted)) {}

    std::variant<configuration::FileError, configuration::ConfigError, PyErr, Interrupted> error_;
};

}  // namespace quib
