// Basic objects, interned names and attribute lookups.
#include "boundary/object_creation.hpp"

#include <functional>
#include <string>
#include <unordered_map>

#include "boundary/internal_fault.hpp"

namespace quib {

Object created_or_fault(PyObject* made, std::string_view what) {
    if (made) return Object::steal(made);
    creation_failed(what);
}

void creation_failed(std::string_view what) {
    PyErr error = fetch_exception();
    std::string message = "the interpreter could not create a ";
    message += what;
    message += ": ";
    message += exception_text(error);
    internal_fault(std::move(message));
}

Object text_object(std::string_view utf8) {
    return created_or_fault(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace"), "str");
}

Object name_object(std::string_view name) {
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    // Guarded by the interpreter lock. Never destroyed: its references would otherwise be
    // released at exit, after the interpreter is gone.
    static auto* const names = new std::unordered_map<std::string, PyObject*, NameHash, std::equal_to<>>();
    if (const auto found = names->find(name); found != names->end()) return Object::borrow(found->second);
    PyObject* made = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
    if (made) PyUnicode_InternInPlace(&made);
    Object interned = created_or_fault(made, "str");
    // The table's own reference is taken once the entry is in: a failed insertion leaks none.
    names->emplace(std::string(name), interned.get());
    Py_INCREF(interned.get());
    return interned;
}

std::expected<Object, PyErr> imported_module(std::string_view name) {
    // Through the import system on every call, so that import hooks and a replaced
    // builtins.__import__ are consulted; an imported module comes back from sys.modules.
    Object module = Object::steal(PyImport_Import(name_object(name).get()));
    if (!module) return std::unexpected(fetch_exception());
    return module;
}

std::expected<Object, PyErr> attribute(PyObject* object, std::string_view name) {
    Object found = Object::steal(PyObject_GetAttr(object, name_object(name).get()));
    if (!found) return std::unexpected(fetch_exception());
    return found;
}

}  // namespace quib
