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

    // The text that becomes the RuntimeError's message.
    std::string text();

    // Renders the error and drops it (a captured exception is released here, not chained),
    // giving a pending RuntimeError with that text.
    PyErr into_runtime_error() &&;

private:
    std::variant<configuration::FileError, configuration::ConfigError, PyErr> error_;
};

}  // namespace quib
