// The one way this project includes the CPython API.
#pragma once

// The module is built against the stable ABI (Py_LIMITED_API is set by the build): only the
// limited API is declared here.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace quib {

// callable(argument): a new reference, or NULL with the exception set. The limited API's
// counterpart of PyObject_CallOneArg.
inline PyObject* call_one_arg(PyObject* callable, PyObject* argument) {
    PyObject* slots[] = {nullptr, argument};  // the slot before the argument is the callee's to use
    return PyObject_Vectorcall(callable, slots + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
}

}  // namespace quib
