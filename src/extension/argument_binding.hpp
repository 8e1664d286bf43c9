// Binding a vectorcall's arguments to a function's parameters, with the interpreter's wording
// for every mismatch.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "boundary/py_err.hpp"

namespace quib {

struct FunctionDescription {
    std::string_view name;
    std::span<const std::string_view> positional;  // names, in order
    std::size_t positional_only = 0;
    std::size_t required_positional = 0;
};

// Fills one borrowed pointer per positional parameter (nullptr where not given).
std::expected<std::vector<PyObject*>, PyErr> bind_arguments(const FunctionDescription& function,
                                                            PyObject* const* args, Py_ssize_t nargs,
                                                            PyObject* kwnames);

// The UTF-8 text of a str argument (a subclass of str is accepted).
std::expected<std::string, PyErr> extract_text(PyObject* argument);

}  // namespace quib
