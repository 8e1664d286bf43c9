// bind_arguments and the conversion of str arguments.
#include "extension/argument_binding.hpp"

#include "boundary/internal_fault.hpp"
#include "boundary/python_text.hpp"

namespace quib {
namespace {

// The message is built before the error is created. Each binding mismatch below is a TypeError
// with the interpreter's wording.
PyErr type_error(std::string message) { return PyErr::pending(PyExc_TypeError, std::move(message)); }

// 'a', 'a' and 'b', 'a', 'b', and 'c'
std::string quoted_names(const std::vector<std::string_view>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Two names take " and " with no comma. With three or more, every gap takes ", " except
        // the last, which takes ", and ".
        if (i > 0) out += names.size() == 2 ? " and " : i + 1 == names.size() ? ", and " : ", ";
        out += '\'';
        out += names[i];
        out += '\'';
    }
    return out;
}

}  // namespace

std::expected<std::vector<PyObject*>, PyErr> bind_arguments(const FunctionDescription& function,
                                                            PyObject* const* args, Py_ssize_t nargs,
                                                            PyObject* kwnames) {
    const std::string name(function.name);
    const std::size_t positional_count = function.positional.size();
    const auto given = static_cast<std::size_t>(nargs);
    // With positional {"path"} and one required, f(a, b) gives "f() takes 1 positional arguments
    // but 2 were given". With none required it would say "from 0 to 1".
    if (given > positional_count) {
        std::string takes = function.required_positional == positional_count
                                ? std::to_string(positional_count)
                                : "from " + std::to_string(function.required_positional) + " to " +
                                      std::to_string(positional_count);
        return std::unexpected(type_error(name + "() takes " + takes + " positional arguments but " +
                                          std::to_string(given) + (given == 1 ? " was" : " were") + " given"));
    }
    // Positional values fill their slots first, so a keyword naming an already filled slot is
    // caught as a duplicate.
    std::vector<PyObject*> bound(positional_count, nullptr);
    for (std::size_t i = 0; i < given; ++i) bound[i] = args[i];

    const Py_ssize_t keywords = kwnames ? PyTuple_Size(kwnames) : 0;
    if (keywords < 0) return std::unexpected(fetch_exception());
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* keyword = PyTuple_GetItem(kwnames, k);
        if (!keyword) return std::unexpected(fetch_exception());
        // In a vectorcall, keyword values follow the nargs positional values in args, in the order
        // of kwnames.
        PyObject* value = args[nargs + k];
        bool matched = false;
        // The search starts after the positional-only parameters, so their names given as keywords
        // end as unexpected keyword arguments.
        for (std::size_t p = function.positional_only; p < positional_count; ++p) {
            const std::string_view parameter = function.positional[p];
            const auto keyword_text = PyUnicode_Check(keyword) ? utf8_of(keyword) : std::nullopt;
            // A keyword that is not str, or has no UTF-8 form, clears any pending error and leaves
            // the keyword unmatched.
            if (!keyword_text) {
                PyErr_Clear();
                break;
            }
            if (*keyword_text == parameter) {
                if (bound[p]) {
                    return std::unexpected(
                        type_error(name + "() got multiple values for argument '" + std::string(parameter) + "'"));
                }
                bound[p] = value;
                matched = true;
                break;
            }
        }
        if (!matched) {
            Object message = Object::steal(
                PyUnicode_FromFormat("%s() got an unexpected keyword argument '%S'", name.c_str(), keyword));
            if (!message) return std::unexpected(fetch_exception());
            return std::unexpected(PyErr::pending(PyExc_TypeError, std::move(message)));
        }
    }

    std::vector<std::string_view> missing;
    // Only the first required_positional slots count as required, and the missing ones are listed
    // in parameter order.
    for (std::size_t p = 0; p < function.required_positional; ++p) {
        if (!bound[p]) missing.push_back(function.positional[p]);
    }
    if (!missing.empty()) {
        return std::unexpected(type_error(name + "() missing " + std::to_string(missing.size()) +
                                          " required positional " + (missing.size() == 1 ? "argument" : "arguments") +
                                          ": " + quoted_names(missing)));
    }
    return bound;
}

std::expected<std::string, PyErr> extract_text(PyObject* argument) {
    // Any non-str value, including None, fails here with the "PyString" conversion error.
    if (!PyUnicode_Check(argument)) return std::unexpected(cannot_convert(argument, "PyString"));
    const auto text = utf8_of(argument);
    if (!text) return std::unexpected(fetch_exception());
    return std::string(*text);
}

}  // namespace quib
