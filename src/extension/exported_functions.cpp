// rust_convert and rust_explain: bind `path`, load the configuration, then convert or explain.
#include "extension/exported_functions.hpp"

#include <array>
#include <string_view>

#include "extension/argument_binding.hpp"
#include "driver/conversion.hpp"
#include "boundary/fault_barrier.hpp"
#include "boundary/interpreter_lock.hpp"
#include "driver/loading.hpp"
#include "driver/run_error.hpp"
#include "driver/summary_output.hpp"

namespace quib {
namespace {

constexpr std::array<std::string_view, 1> path_parameter{"path"};

// Binds and converts `path`; errors are the binding's own, raised as they are.
std::expected<std::string, PyErr> path_argument(std::string_view function, PyObject* const* args, Py_ssize_t nargs,
                                                PyObject* kwnames) {
    const FunctionDescription description{function, path_parameter, 0, 1};
    auto bound = bind_arguments(description, args, nargs, kwnames);
    if (!bound) return std::unexpected(std::move(bound.error()));
    auto text = extract_text((*bound)[0]);
    if (!text) return std::unexpected(argument_error("path", std::move(text.error())));
    return std::move(*text);
}

// Runs `work` on the loaded configuration, which it may consume. Every failure of loading or of
// the work becomes a RuntimeError with the failure's text, except the exceptions that pass
// unchanged (see RunError::into_python_error).
template <class Work>
PyObject* run_on_configuration(std::string_view function, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames, Work&& work) {
    return fault_barrier([&]() -> PyResult {
        auto path = path_argument(function, args, nargs, kwnames);
        if (!path) return std::unexpected(std::move(path.error()));
        InterpreterLock lock;
        auto configuration = load_configuration(*path, lock);
        if (!configuration) return std::unexpected(std::move(configuration.error()).into_python_error());
        if (std::expected<void, RunError> done = work(*configuration, lock); !done) {
            return std::unexpected(std::move(done.error()).into_python_error());
        }
        return Object::borrow(Py_None);
    });
}

}  // namespace

PyObject* rust_convert(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_on_configuration("rust_convert", args, nargs, kwnames,
                                [](configuration::Configuration& configuration, InterpreterLock&) {
                                    return run_conversion(std::move(configuration));
                                });
}

PyObject* rust_explain(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_on_configuration("rust_explain", args, nargs, kwnames, print_summary);
}

}  // namespace quib
