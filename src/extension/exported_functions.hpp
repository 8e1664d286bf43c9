// The bodies of rust_convert and rust_explain, in the interpreter's fast calling convention.
#pragma once

#include "boundary/python.hpp"

namespace quib {

PyObject* rust_convert(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* rust_explain(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace quib
