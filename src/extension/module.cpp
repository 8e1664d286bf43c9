// PyInit_quib_convert_inner: the module object, created once per process and kept for good.
#include "extension/exported_functions.hpp"
#include "boundary/fault_barrier.hpp"
#include "boundary/process_module.hpp"
#include "boundary/python_text.hpp"

namespace quib {
namespace {

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "quib_convert_inner",
    "",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

PyMethodDef method_definitions[] = {
    {"rust_convert", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&rust_convert)),
     METH_FASTCALL | METH_KEYWORDS, "rust_convert(path)\n--\n\n"},
    {"rust_explain", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&rust_explain)),
     METH_FASTCALL | METH_KEYWORDS, "rust_explain(path)\n--\n\n"},
};

ProcessModule the_module("quib_convert_inner");

// Builds one bound function from `definition`, lists its name in the module's __all__ and sets it
// as a module attribute. The module is passed as the function's self and the module's name becomes
// its __module__. The first failing step returns the interpreter's pending exception.
std::expected<void, PyErr> add_function(PyObject* module, PyMethodDef* definition) {
    Object module_name = Object::steal(PyModule_GetNameObject(module));
    if (!module_name) return std::unexpected(fetch_exception());
    Object function = Object::steal(PyCMethod_New(definition, module, module_name.get(), nullptr));
    if (!function) return std::unexpected(fetch_exception());
    Object name = Object::steal(PyObject_GetAttrString(function.get(), "__name__"));
    if (!name) return std::unexpected(fetch_exception());
    // The name is checked to be a str because it goes into __all__ and is used as the attribute
    // name.
    if (!PyUnicode_Check(name.get())) return std::unexpected(cannot_convert(name.get(), "PyString"));
    Object all = Object::steal(PyObject_GetAttrString(module, "__all__"));
    // A module with no __all__ yet raises AttributeError, which is cleared and replaced by a new
    // empty list. Any other lookup error is returned as it is.
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return std::unexpected(fetch_exception());
        PyErr_Clear();
        all = Object::steal(PyList_New(0));
        if (!all) return std::unexpected(fetch_exception());
        if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) return std::unexpected(fetch_exception());
    } else if (!PyList_Check(all.get())) {
        return std::unexpected(cannot_convert(all.get(), "PyList"));
    }
    // A failed append is an internal fault rather than a returned error: internal_fault throws,
    // and fault_barrier turns that into PanicException.
    if (PyList_Append(all.get(), name.get()) < 0) {
        PyErr_Clear();
        internal_fault("could not append __name__ to __all__");
    }
    if (PyObject_SetAttr(module, name.get(), function.get()) < 0) return std::unexpected(fetch_exception());
    return {};
}

PyResult initialise() {
    return the_module.import([]() -> PyResult {
        // The module is owned by `module`, so returning early below drops the partly built module.
        Object module = Object::steal(PyModule_Create2(&module_definition, 1013));
        if (!module) return std::unexpected(fetch_exception());
        for (PyMethodDef& definition : method_definitions) {
            // Functions are added in table order, and the first failure ends initialisation with
            // that error.
            if (auto added = add_function(module.get(), &definition); !added) {
                return std::unexpected(std::move(added.error()));
            }
        }
        return module;
    });
}

}  // namespace
}  // namespace quib

// fault_barrier returns the new module, or NULL with the exception set; any C++ exception becomes
// PanicException.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_quib_convert_inner() {
    return quib::fault_barrier([] { return quib::initialise(); });
}
