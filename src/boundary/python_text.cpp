// utf8_of and cannot_convert.
#include "boundary/python_text.hpp"

namespace quib {

std::optional<std::string_view> utf8_of(PyObject* text) {
    Py_ssize_t size = 0;
    // Passing size keeps strings with embedded NUL characters whole, instead of cutting them at
    // the first NUL.
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (!utf8) return std::nullopt;
    return std::string_view(utf8, static_cast<std::size_t>(size));
}

PyErr cannot_convert(PyObject* object, const char* target) {
    Object qualname = Object::steal(PyType_GetQualName(Py_TYPE(object)));
    if (!qualname) return fetch_exception();
    // For a list argument and target "PyString" this gives "'list' object cannot be converted to
    // 'PyString'".
    Object message = Object::steal(PyUnicode_FromFormat("'%U' object cannot be converted to '%s'", qualname.get(), target));
    if (!message) return fetch_exception();
    return PyErr::pending(PyExc_TypeError, std::move(message));
}

}  // namespace quib
