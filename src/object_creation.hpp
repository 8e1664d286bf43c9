// Owning the basic objects (str, int, float, list, tuple, dict) that the interpreter must not fail to make.
#pragma once

#include <string_view>

#include "object.hpp"

namespace quib {

// Owns `made` (a new reference, or NULL after a failed creation of the kind of object named
// by `what`). A failure is an internal fault: the interpreter's exception is taken and reported
// with it.
Object created_or_fault(PyObject* made, std::string_view what);

// The interned str of a fixed name (a module, attribute, method or keyword name). Interned names
// let the interpreter compare them by identity and keep its lookup caches from filling up with
// copies of the same name.
Object name_object(const char* name);

}  // namespace quib
