// LoadError: the exception of a file that does not load, with the module's report and its place.
#pragma once

#include <expected>
#include <optional>

#include "configuration/config_error.hpp"
#include "configuration/file_text.hpp"
#include "boundary/py_err.hpp"
#include "driver/run_error.hpp"

namespace quib::command_line {

// Creates the exception type quib_convert._native.LoadError, a RuntimeError, and adds it to
// `module`, which keeps it for good. Called once, when the module is made.
std::expected<void, PyErr> add_load_error_type(PyObject* module);

// A LoadError whose text (str) is the report that quib_convert_inner's RuntimeError has for the
// same file, with the attributes `message` (one line), `report` (that text), `escaped_report`
// (the same with the invisible characters of the line it quotes escaped, the carets moved to
// match) and `line` and `column` of the place it marks (None when it marks none); of a duplicate
// key also `keys`, the keys from the root to it, and `first_line` and `first_column` of where what
// it names was defined first (None for the other kinds).
PyErr load_error(const configuration::ConfigError& error);
// The same LoadError as an object, not raised, with `end_line` and `end_column` of the end of what
// it marks (None when unknown) and `keys`, the keys from the root to the value that failed (as a
// raised one has them too, with no end).
std::expected<Object, PyErr> load_error_object(const configuration::ConfigError& error,
                                               std::optional<configuration::TextPosition> end);
// A file that could not be read: message and both reports are the error's text, no place.
PyErr load_error(const configuration::FileError& error);
// The LoadError of a failure to load; any other error (an exception a signal handler raised while
// the read waited) as RunError gives it.
PyErr load_error(RunError&& error);

}  // namespace quib::command_line
