// rust_convert and rust_explain: bind `path`, load the configuration, then convert or explain.
#include "exported_functions.hpp"

#include <array>

#include "argument_binding.hpp"
#include "configuration/file_text.hpp"
#include "configuration/loader.hpp"
#include "conversion.hpp"
#include "fault_barrier.hpp"
#include "run_error.hpp"
#include "summary/summary.hpp"
#include "stdout_writer.hpp"

namespace quib {
namespace {

constexpr std::array<std::string_view, 1> path_parameter{"path"};

// Binds and converts `path`; errors are the binding's own, raised as they are.
std::expected<std::string, PyErr> path_argument(std::string_view function, PyObject* const* args, Py_ssize_t nargs,
                                                PyObject* kwnames) {
    // No positional-only parameters and one required. `path` may come by position or as the
    // keyword `path`, and f() with neither gives "f() missing 1 required positional argument:
    // 'path'".
    const FunctionDescription description{function, path_parameter, 0, 1};
    auto bound = bind_arguments(description, args, nargs, kwnames);
    if (!bound) return std::unexpected(std::move(bound.error()));
    // Slot 0 is never null here, since the one required parameter was checked during binding.
    auto text = extract_text((*bound)[0]);
    // A non-str value keeps the binding's conversion error, wrapped by argument_error under the
    // name "path".
    if (!text) return std::unexpected(argument_error("path", std::move(text.error())));
    return std::move(*text);
}

std::expected<configuration::Configuration, RunError> load_configuration(const std::string& path) {
    // Parsing runs only on text that was read. A failure of either step becomes a RunError
    // carrying that step's error.
    auto text = configuration::read_config_text(path);
    if (!text) return std::unexpected(RunError(std::move(text.error())));
    auto configuration = configuration::parse_configuration(*text);
    if (!configuration) return std::unexpected(RunError(std::move(configuration.error())));
    return std::move(*configuration);
}

// Runs `work` on the loaded configuration; every failure of loading or of the work becomes a
// RuntimeError with the failure's text.
template <class Work>
PyObject* run_on_configuration(std::string_view function, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames, Work&& work) {
    // The whole run sits inside fault_barrier. Binding errors pass unchanged, while loading and
    // work failures are turned into RuntimeErrors before they reach it.
    return fault_barrier([&]() -> PyResult {
        auto path = path_argument(function, args, nargs, kwnames);
        if (!path) return std::unexpected(std::move(path.error()));
        auto configuration = load_configuration(*path);
        if (!configuration) return std::unexpected(std::move(configuration.error()).into_runtime_error());
        if (std::expected<void, RunError> done = work(*configuration); !done) {
            return std::unexpected(std::move(done.error()).into_runtime_error());
        }
        return Object::borrow(Py_None);
    });
}

}  // namespace

PyObject* rust_convert(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // run_conversion is handed the loaded configuration as the work, and its RunError is the
    // call's result.
    return run_on_configuration("rust_convert", args, nargs, kwnames, run_conversion);
}

PyObject* rust_explain(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_on_configuration("rust_explain", args, nargs, kwnames,
                                [](const configuration::Configuration& configuration) -> std::expected<void, RunError> {
                                    // The printing's own result is not looked at. After a
                                    // successful load, rust_explain always returns None.
                                    summary::print_summary(configuration, print_stdout);
                                    return {};
                                });
}

}  // namespace quib
