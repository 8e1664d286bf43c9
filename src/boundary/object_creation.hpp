// Objects from the interpreter: the basic objects (str, int, float, list, tuple, dict) that it
// must not fail to make, interned names, and attributes looked up by name.
#pragma once

#include <expected>
#include <string_view>

#include "object.hpp"
#include "py_err.hpp"

namespace quib {

// Owns `made` (a new reference, or NULL after a failed creation of the kind of object named
// by `what`). A failure is an internal fault: the interpreter's exception is taken and reported
// with it.
Object created_or_fault(PyObject* made, std::string_view what);

// The interned str of a fixed name (a module, attribute, method or keyword name). Interned names
// let the interpreter compare them by identity and keep its lookup caches from filling up with
// copies of the same name. Each name is made once and kept for the life of the process: the
// names are the field table's and a few more, so the set is small and fixed.
Object name_object(std::string_view name);

// The module named `name`, imported as the import statement would (PyImport_Import).
std::expected<Object, PyErr> imported_module(std::string_view name);

// The attribute `name` of `object`, or the interpreter's exception (AttributeError when missing).
std::expected<Object, PyErr> attribute(PyObject* object, std::string_view name);

}  // namespace quib
