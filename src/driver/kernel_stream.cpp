// Finding a notebook kernel's output stream, and writing text to it in whole characters.
#include "driver/kernel_stream.hpp"

#include <algorithm>

#include "boundary/object_creation.hpp"
#include "text/utf8.hpp"

namespace quib {

std::expected<Object, PyErr> kernel_stream() {
    // Borrowed; NULL without an exception when sys has no such attribute.
    PyObject* const current = PySys_GetObject("stdout");
    if (current == nullptr || current == Py_None) return Object();
    Object stream = Object::borrow(current);
    const Object module = Object::steal(PyImport_GetModule(name_object("ipykernel.iostream").get()));
    if (!module) {
        if (PyErr_Occurred()) return std::unexpected(fetch_exception());
        return Object();
    }
    if (module.get() == Py_None) return Object();  // an import of it was blocked
    const Object type = Object::steal(PyObject_GetAttr(module.get(), name_object("OutStream").get()));
    if (!type) {
        // A module of that name without the class (one still being imported, or another make):
        // no kernel stream.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return std::unexpected(fetch_exception());
        PyErr_Clear();
        return Object();
    }
    if (!PyType_Check(type.get())) return Object();
    const int is_kernel_stream = PyObject_IsInstance(stream.get(), type.get());
    if (is_kernel_stream < 0) return std::unexpected(fetch_exception());
    if (is_kernel_stream == 0) return Object();
    return stream;
}

bool KernelStreamWriter::write(std::span<const std::string_view> pieces) {
    if (stopped_) return false;
    for (std::string_view piece : pieces) {
        while (!piece.empty()) {
            const std::size_t taken = std::min(piece.size(), write_bytes - pending_.size());
            pending_.append(piece.substr(0, taken));
            piece.remove_prefix(taken);
            if (pending_.size() == write_bytes && !send(false)) return false;
        }
    }
    return true;
}

bool KernelStreamWriter::finish() {
    if (stopped_) return false;
    return send(true) && call("flush", nullptr);
}

PyErr KernelStreamWriter::take_error() {
    if (!error_) return lock_.take_interruption();
    PyErr error = std::move(*error_);
    error_.reset();
    return error;
}

bool KernelStreamWriter::send(bool last) {
    const std::size_t size = last ? pending_.size() : text::whole_characters_length(pending_);
    if (size == 0) return true;
    if (lock_.signals_raised()) {
        stopped_ = true;
        return false;
    }
    // The summary is valid UTF-8 (the file is checked when it is read, and escapes are ASCII);
    // were it ever not, "replace" shows what a terminal shows for such bytes.
    const Object text = created_or_fault(
        PyUnicode_DecodeUTF8(pending_.data(), static_cast<Py_ssize_t>(size), "replace"), "str");
    pending_.erase(0, size);
    if (!call("write", text.get())) return false;
    unflushed_ += size;
    if (last || unflushed_ < flush_bytes) return true;
    unflushed_ = 0;
    return call("flush", nullptr);
}

bool KernelStreamWriter::call(const char* method, PyObject* argument) {
    // The stream first, then the argument, if any; the offset flag lets the interpreter use the
    // stream's slot during the call.
    PyObject* arguments[] = {stream_.get(), argument};
    const std::size_t count = argument != nullptr ? 2 : 1;
    const Object result = Object::steal(PyObject_VectorcallMethod(name_object(method).get(), arguments,
                                                                  count | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (result) return true;
    error_ = fetch_exception();
    stopped_ = true;
    return false;
}

}  // namespace quib
