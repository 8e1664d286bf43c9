// ProcessModule: the interpreter check and the stored module.
#include "boundary/process_module.hpp"

#include <string>

namespace quib {

std::expected<PyObject*, PyErr> ProcessModule::existing_module() {
    PyInterpreterState* interpreter = PyInterpreterState_Get();
    const std::int64_t id = PyInterpreterState_GetID(interpreter);
    if (id == -1) return std::unexpected(fetch_exception());
    std::int64_t expected = -1;
    if (!importing_interpreter_.compare_exchange_strong(expected, id) && expected != id) {
        return std::unexpected(PyErr::pending(
            PyExc_ImportError, std::string(name_) +
                                   " does not support sub-interpreters: it was first imported by another "
                                   "interpreter of this process"));
    }
    return module_.load();
}

Object ProcessModule::keep(Object module) {
    PyObject* stored = nullptr;
    if (module_.compare_exchange_strong(stored, module.get())) {
        // The process keeps this reference for good; the caller gets a new one.
        return Object::borrow(module.release());
    }
    return Object::borrow(stored);
}

}  // namespace quib
