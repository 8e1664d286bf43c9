// rust_convert and rust_explain: bind `path`, load the configuration, then convert or explain.
#include "exported_functions.hpp"

#include <array>
#include <span>
#include <string_view>
#include <variant>

#include "argument_binding.hpp"
#include "configuration/file_text.hpp"
#include "configuration/loader.hpp"
#include "conversion.hpp"
#include "fault_barrier.hpp"
#include "interpreter_lock.hpp"
#include "kernel_stream.hpp"
#include "run_error.hpp"
#include "summary/summary.hpp"
#include "stdout_writer.hpp"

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

// Reads and loads the file at `path`. The file is opened, read, parsed and mapped with the
// interpreter lock released, so that a slow or blocked file (a FIFO, a network mount) or a long
// parse stops no other thread; a signal handler that raises meanwhile ends the call with its
// exception.
std::expected<configuration::Configuration, RunError> load_configuration(const std::string& path,
                                                                        InterpreterLock& lock) {
    auto text = lock.released([&] { return configuration::read_config_text(path, lock.interruption_check()); });
    if (!text) {
        if (std::holds_alternative<platform::Interrupted>(text.error())) {
            return std::unexpected(RunError::interrupted(lock.take_interruption()));
        }
        return std::unexpected(RunError(std::get<configuration::FileError>(std::move(text.error()))));
    }
    auto configuration =
        lock.released([&] { return configuration::parse_configuration(*text, lock.interruption_check()); });
    if (!configuration) {
        if (std::holds_alternative<platform::Interrupted>(configuration.error())) {
            return std::unexpected(RunError::interrupted(lock.take_interruption()));
        }
        return std::unexpected(RunError(std::get<configuration::ConfigError>(std::move(configuration.error()))));
    }
    return std::move(*configuration);
}

// Prints the summary. In a notebook kernel (sys.stdout is the kernel's stream) the text is handed
// to that stream in whole characters, with the interpreter lock held, and flushed before the call
// returns, so the cell shows exactly what a terminal would. Elsewhere it goes to fd 1: the signal
// handlers run before each batch, each write runs with the interpreter lock released, and the
// call returns once its bytes are written, whenever the reader takes them.
std::expected<void, RunError> print_summary(const configuration::Configuration& configuration,
                                            InterpreterLock& lock) {
    auto stream = kernel_stream();
    if (!stream) return std::unexpected(RunError(std::move(stream.error())));
    if (*stream) {
        KernelStreamWriter kernel(std::move(*stream), lock);
        const bool printed = summary::print_summary(configuration, [&](std::span<const std::string_view> pieces) {
            return kernel.write(pieces);
        });
        if (!printed || !kernel.finish()) return std::unexpected(RunError::interrupted(kernel.take_error()));
        return {};
    }
    const bool printed = summary::print_summary(configuration, [&](std::span<const std::string_view> pieces) {
        if (lock.signals_raised()) return false;
        return lock.released([&] { return print_stdout(pieces, lock.interruption_check()); });
    });
    if (!printed) return std::unexpected(RunError::interrupted(lock.take_interruption()));
    return {};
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
