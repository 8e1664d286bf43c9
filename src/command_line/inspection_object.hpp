// Inspection: one configuration file loaded once, and what the command line asks of it.
#pragma once

#include <expected>

#include "boundary/python.hpp"
#include "boundary/py_err.hpp"

namespace quib::command_line {

// Creates the type quib_convert._native.Inspection and adds it to `module`, which keeps it for
// good. Called once, when the module is made.
std::expected<void, PyErr> add_inspection_type(PyObject* module);

// inspect(path): reads and loads the file at `path` as quib_convert_inner does, with the
// interpreter lock released (a signal handler that raises while the read waits ends the call with
// its exception), and walks the same parse tree for the keys that loading passes over and the
// places of the input paths. An Inspection, or LoadError when the file does not load.
PyObject* inspect(PyObject* module, PyObject* path);
// inspect_all(path): the same, but a value that fails does not end the load: it keeps its default
// and its LoadError joins the Inspection's `errors` (each at the value that failed, inside the
// `load` section too). A file that cannot be read or parsed still raises LoadError.
PyObject* inspect_all(PyObject* module, PyObject* path);

}  // namespace quib::command_line
