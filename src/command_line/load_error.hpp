// LoadError: the exception of a file that does not load, with the module's report and its place.
#pragma once

#include <expected>

#include "configuration/config_error.hpp"
#include "configuration/file_text.hpp"
#include "py_err.hpp"
#include "run_error.hpp"

namespace quib::command_line {

// Creates the exception type quib_convert._native.LoadError, a RuntimeError, and adds it to
// `module`, which keeps it for good. Called once, when the module is made.
std::expected<void, PyErr> add_load_error_type(PyObject* module);

// A LoadError whose text (str) is the report that quib_convert_inner's RuntimeError has for the
// same file, with the attributes `message` (one line), `report` (that text), `escaped_report`
// (the same with the invisible characters of the line it quotes escaped, the carets moved to
// match) and `line` and `column` of the place it marks (None when it marks none).
PyErr load_error(const configuration::ConfigError& error);
// A file that could not be read: message and both reports are the error's text, no place.
PyErr load_error(const configuration::FileError& error);
// The LoadError of a failure to load; any other error (an exception a signal handler raised while
// the read waited) as RunError gives it.
PyErr load_error(RunError&& error);

}  // namespace quib::command_line
