// PyInit__native: the module quib_convert._native, created once per process and kept for good.
#include "boundary/fault_barrier.hpp"
#include "command_line/inspection_object.hpp"
#include "command_line/inspection_records.hpp"
#include "command_line/load_error.hpp"
#include "boundary/process_module.hpp"

namespace quib::command_line {
namespace {

// Each function takes the path as a single positional argument (METH_O); the docstring's first
// line before "--" is the text signature that the interpreter reads.
PyMethodDef module_functions[] = {
    {"inspect", inspect, METH_O,
     "inspect(path, /)\n--\n\nLoads the configuration file at `path` once: an Inspection, or LoadError."},
    {"inspect_all", inspect_all, METH_O,
     "inspect_all(path, /)\n--\n\nLoads the configuration file at `path` once, going on after a value that "
     "fails: an Inspection whose `errors` lists every one, or LoadError for a file that cannot be read or "
     "parsed."},
    {nullptr, nullptr, 0, nullptr},
};

// The size of 0 and the null slots and hooks give a single-phase module with no per-module state.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "quib_convert._native",
    "The command line's view of configuration files, through the module's own loader.",
    0,
    module_functions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

ProcessModule the_module("quib_convert._native");

PyResult initialise() {
    return the_module.import([]() -> PyResult {
        Object module = Object::steal(PyModule_Create2(&module_definition, 1013));
        if (!module) return std::unexpected(fetch_exception());
        // The LoadError type, the record types and then the inspection type are added in that
        // order; the first failure stops the loop and is returned, and the unfinished module is
        // released with `module`.
        for (auto add : {add_load_error_type, add_record_types, add_inspection_type}) {
            if (auto added = add(module.get()); !added) return std::unexpected(std::move(added.error()));
        }
        return module;
    });
}

}  // namespace
}  // namespace quib::command_line

// The symbol is exported with default visibility so the interpreter's import can find
// PyInit__native; fault_barrier wraps initialise at this entry point.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__native() {
    return quib::fault_barrier([] { return quib::command_line::initialise(); });
}
