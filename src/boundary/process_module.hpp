// The module object of an extension module that has one module per process: made by the first
// import, handed to every later one, and refused to other interpreters of the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <string_view>

#include "boundary/fault_barrier.hpp"

namespace quib {

class ProcessModule {
public:
    // `name` is the module's name as the refusal to another interpreter gives it.
    explicit constexpr ProcessModule(std::string_view name) : name_(name) {}
    ProcessModule(const ProcessModule&) = delete;
    ProcessModule& operator=(const ProcessModule&) = delete;

    // The module: made by `create` (a PyResult) on the first import of the process, the same
    // module on later ones. An ImportError on an interpreter other than the first importer's.
    template <class Create>
    PyResult import(Create&& create) {
        auto existing = existing_module();
        if (!existing) return std::unexpected(std::move(existing.error()));
        if (*existing) return Object::borrow(*existing);
        PyResult made = create();
        if (!made) return made;
        return keep(std::move(*made));
    }

private:
    // The module stored already (borrowed; null on the first import), after the interpreter check.
    std::expected<PyObject*, PyErr> existing_module();
    // Stores `module` for good unless another was stored first; a new reference to the stored one.
    Object keep(Object module);

    std::string_view name_;
    // The interpreter that imported the module first.
    std::atomic<std::int64_t> importing_interpreter_{-1};
    // The module, stored once; the first stored wins.
    std::atomic<PyObject*> module_{nullptr};
};

}  // namespace quib
