// Objects from the interpreter: the basic objects (str, int, float, list, tuple, dict) that it
// must not fail to make, interned names, and attributes looked up by name.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "boundary/object.hpp"
#include "boundary/py_err.hpp"

namespace quib {

// Owns `made` (a new reference, or NULL after a failed creation of the kind of object named
// by `what`). A failure is an internal fault: the interpreter's exception is taken and reported
// with it.
Object created_or_fault(PyObject* made, std::string_view what);
// The same failure, after a call that was to make or fill such an object (PyList_SetItem) failed:
// the interpreter's exception is taken and reported with the internal fault.
[[noreturn]] void creation_failed(std::string_view what);

// A str of the UTF-8 text `utf8`; bytes that are not well-formed UTF-8 become U+FFFD.
Object text_object(std::string_view utf8);

// The interned str of a fixed name (a module, attribute, method or keyword name). Interned names
// let the interpreter compare them by identity and keep its lookup caches from filling up with
// copies of the same name. Each name is made once and kept for the life of the process: the
// names are the field table's and a few more, so the set is small and fixed.
Object name_object(std::string_view name);

// A list of exactly `count` items, item i made by `make(i)` (an Object), in the order of i.
template <class Make>
Object list_of(std::size_t count, Make&& make) {
    Object list = created_or_fault(PyList_New(static_cast<Py_ssize_t>(count)), "list");
    for (std::size_t i = 0; i < count; ++i) {
        // PyList_SetItem takes over the reference, also when it fails.
        if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), make(i).release()) < 0) {
            creation_failed("list");
        }
    }
    return list;
}

// The module named `name`, imported as the import statement would (PyImport_Import).
std::expected<Object, PyErr> imported_module(std::string_view name);

// The attribute `name` of `object`, or the interpreter's exception (AttributeError when missing).
std::expected<Object, PyErr> attribute(PyObject* object, std::string_view name);

}  // namespace quib
