// The conversion run: the toolkit object, its five calls in order, and their return codes.
#include "conversion.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include "basic_object.hpp"
#include "configuration/impls.hpp"

namespace quib {
namespace {

using Step = std::expected<void, PyErr>;

// A new toolkit object. The module and the class are released as soon as it exists.
std::expected<Object, PyErr> create_toolkit() {
    Object api = Object::steal(PyImport_Import(name_object("quib.api").get()));
    if (!api) return std::unexpected(fetch_exception());
    Object toolkit_class = Object::steal(PyObject_GetAttr(api.get(), name_object("QUIB").get()));
    if (!toolkit_class) return std::unexpected(fetch_exception());
    Object toolkit = Object::steal(PyObject_CallNoArgs(toolkit_class.get()));
    toolkit_class = Object();
    api = Object();
    if (!toolkit) return std::unexpected(fetch_exception());
    return toolkit;
}

// Reads what `method` returned (a new reference, or NULL if it raised) as a signed 32-bit code;
// 0 is success, anything else fails the step.
Step check_code(const char* method, Object returned) {
    if (!returned) return std::unexpected(fetch_exception());
    const long code = PyLong_AsLong(returned.get());
    if (code == -1 && PyErr_Occurred()) return std::unexpected(fetch_exception());
    if (code < std::numeric_limits<std::int32_t>::min() || code > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(PyErr::pending(PyExc_OverflowError, "out of range integral type conversion attempted"));
    }
    if (code != 0) {
        return std::unexpected(PyErr::pending(
            PyExc_RuntimeError, std::string("quib.") + method + " failed with code " + std::to_string(code)));
    }
    return {};
}

// `method` looked up on the toolkit object; a missing one is the interpreter's AttributeError.
std::expected<Object, PyErr> method_of(PyObject* toolkit, const char* method) {
    Object bound = Object::steal(PyObject_GetAttr(toolkit, name_object(method).get()));
    if (!bound) return std::unexpected(fetch_exception());
    return bound;
}

// A call with keyword arguments only. The arguments are made before the method is looked up.
Step keyword_step(PyObject* toolkit, const char* method, std::expected<Object, PyErr> keywords) {
    if (!keywords) return std::unexpected(std::move(keywords.error()));
    auto bound = method_of(toolkit, method);
    if (!bound) return std::unexpected(std::move(bound.error()));
    Object no_arguments = basic_object(PyTuple_New(0), "tuple");
    return check_code(method, Object::steal(PyObject_Call(bound->get(), no_arguments.get(), keywords->get())));
}

// load_onnx(model, **keywords).
Step load_step(PyObject* toolkit, const configuration::OnnxLoadConfig& load) {
    static constexpr const char* method = "load_onnx";
    auto keywords = configuration::load_arguments(load);
    if (!keywords) return std::unexpected(std::move(keywords.error()));
    auto bound = method_of(toolkit, method);
    if (!bound) return std::unexpected(std::move(bound.error()));
    Object arguments = basic_object(PyTuple_Pack(1, configuration::str_value(load.model).get()), "tuple");
    return check_code(method, Object::steal(PyObject_Call(bound->get(), arguments.get(), keywords->get())));
}

// export_quib(export_path or None), looked up and called in one method call.
Step export_step(PyObject* toolkit, const configuration::ExportConfig& export_) {
    static constexpr const char* method = "export_quib";
    Object name = name_object(method);
    Object path = configuration::export_argument(export_);
    // The object comes first; the offset flag lets the interpreter overwrite it during the call.
    PyObject* arguments[] = {toolkit, path.get()};
    return check_code(method, Object::steal(PyObject_VectorcallMethod(
                                  name.get(), arguments, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr)));
}

Step run_steps(PyObject* toolkit, const configuration::Configuration& configuration) {
    if (Step done = keyword_step(toolkit, "config", configuration::config_arguments(configuration.config)); !done) {
        return done;
    }
    if (Step done = load_step(toolkit, configuration.load.onnx()); !done) return done;
    if (Step done = keyword_step(toolkit, "build", configuration::build_arguments(configuration.build)); !done) {
        return done;
    }
    // The analysis runs only when it has inputs to analyse; otherwise it is skipped silently.
    if (const auto& accuracy = configuration.accuracy_analysis; accuracy && !accuracy->inputs.empty()) {
        if (Step done = keyword_step(toolkit, "accuracy_analysis", configuration::accuracy_arguments(*accuracy)); !done) {
            return done;
        }
    }
    return export_step(toolkit, configuration.export_);
}

}  // namespace

std::expected<void, RunError> run_conversion(const configuration::Configuration& configuration) {
    auto toolkit = create_toolkit();
    if (!toolkit) return std::unexpected(RunError(std::move(toolkit.error())));
    // The one reference to the toolkit object is dropped when `toolkit` goes out of scope.
    if (Step done = run_steps(toolkit->get(), configuration); !done) {
        return std::unexpected(RunError(std::move(done.error())));
    }
    return {};
}

}  // namespace quib
