// Reading str objects as UTF-8, and the TypeError of an object of the wrong type.
#pragma once

#include <optional>
#include <string_view>

#include "boundary/py_err.hpp"

namespace quib {

// The UTF-8 form of the str `text`, kept by the str object (valid while it lives); nullopt, with
// the interpreter's exception set, when it has none (a lone surrogate).
std::optional<std::string_view> utf8_of(PyObject* text);

// TypeError "'<qualified name of the object's type>' object cannot be converted to '<target>'".
PyErr cannot_convert(PyObject* object, const char* target);

}  // namespace quib
