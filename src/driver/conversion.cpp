// The conversion run: the toolkit object, its calls in the order of the steps, and their codes.
#include "driver/conversion.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include "boundary/object_creation.hpp"
#include "driver/toolkit_arguments.hpp"

namespace quib {
namespace {

using configuration::Configuration;
using Outcome = std::expected<void, PyErr>;

// A new toolkit object. The module and the class are released as soon as it exists.
std::expected<Object, PyErr> create_toolkit() {
    auto api = imported_module("quib.api");
    if (!api) return std::unexpected(std::move(api.error()));
    auto toolkit_class = attribute(api->get(), "QUIB");
    if (!toolkit_class) return std::unexpected(std::move(toolkit_class.error()));
    Object toolkit = Object::steal(PyObject_CallNoArgs(toolkit_class->get()));
    *toolkit_class = Object();
    *api = Object();
    if (!toolkit) return std::unexpected(fetch_exception());
    return toolkit;
}

// Reads what `method` returned (a new reference, or NULL if it raised) as a signed 32-bit code;
// 0 is success, anything else fails the step.
Outcome check_code(const char* method, Object returned) {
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

// Calls `method` of the toolkit with `arguments`, made from a `Record`, which keep their objects.
template <configuration::IsRecord Record>
Outcome call_with(PyObject* toolkit, const char* method, const CallArguments& arguments) {
    const std::vector<Object>& positional = arguments.positional;
    if constexpr (positional_count<Record> == configuration::field_count<Record>) {
        // The object comes first; the offset flag lets the interpreter overwrite it during the call.
        std::vector<PyObject*> vector{toolkit};
        for (const Object& argument : positional) vector.push_back(argument.get());
        return check_code(method, Object::steal(PyObject_VectorcallMethod(
                                      name_object(method).get(), vector.data(),
                                      vector.size() | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr)));
    } else {
        auto bound = attribute(toolkit, method);
        if (!bound) return std::unexpected(std::move(bound.error()));
        // The tuple holds references of its own, released with it before the arguments are.
        const Object tuple = created_or_fault(PyTuple_New(static_cast<Py_ssize_t>(positional.size())), "tuple");
        for (std::size_t i = 0; i < positional.size(); ++i) {
            // PyTuple_SetItem takes over the reference, also when it fails.
            if (PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), Py_NewRef(positional[i].get())) < 0) {
                creation_failed("tuple");
            }
        }
        return check_code(method, Object::steal(PyObject_Call(bound->get(), tuple.get(), arguments.keywords.get())));
    }
}

// Calls `method` of the toolkit with the arguments that `record` gives, made before the method
// is looked up; the record is consumed. The form of the call follows the arguments: keywords
// only, positional arguments and keywords, or positional arguments only (then lookup and call are
// one method call). Making the arguments and releasing them after the call ask `pace`: a signal
// handler's exception then ends the step, also one whose call succeeded.
template <configuration::IsRecord Record>
Outcome call_toolkit(PyObject* toolkit, const char* method, Record& record, SignalPace& pace) {
    auto arguments = toolkit_arguments(std::move(record), pace);
    if (!arguments) return std::unexpected(std::move(arguments.error()));
    Outcome called = call_with<Record>(toolkit, method, *arguments);
    release_gradually(std::move(*arguments), pace);
    if (pace.stopped()) return std::unexpected(pace.take_raised());
    return called;
}

// One step: the method, and the section that feeds it (nullptr: the step is skipped).
template <auto section>
Outcome step(PyObject* toolkit, const char* method, Configuration& configuration, SignalPace& pace) {
    auto* record = section(configuration);
    if (!record) return {};
    return call_toolkit(toolkit, method, *record, pace);
}

// The step of a union's section: the method is the one of the variant that the section holds.
template <auto section>
Outcome variant_step(PyObject* toolkit, const char*, Configuration& configuration, SignalPace& pace) {
    return configuration::visit_variant(*section(configuration), [&](auto& record, const auto& row) {
        return call_toolkit(toolkit, row.toolkit_method, record, pace);
    });
}

struct Step {
    const char* method;  // nullptr for a union's step
    Outcome (*run)(PyObject* toolkit, const char* method, Configuration& configuration, SignalPace& pace);
};

// The toolkit calls in the order of the conversion.
constexpr Step steps[] = {
    {"config", step<[](Configuration& c) { return &c.config; }>},
    {nullptr, variant_step<[](Configuration& c) { return &c.load; }>},
    {"build", step<[](Configuration& c) { return &c.build; }>},
    // The analysis runs only when it has inputs to analyse; otherwise it is skipped silently.
    {"accuracy_analysis", step<[](Configuration& c) {
         auto& accuracy = c.accuracy_analysis;
         return accuracy && !accuracy->inputs.empty() ? &*accuracy : nullptr;
     }>},
    {"export_quib", step<[](Configuration& c) { return &c.export_; }>},
};

}  // namespace

std::expected<void, RunError> run_conversion(Configuration&& configuration) {
    auto toolkit = create_toolkit();
    if (!toolkit) return std::unexpected(RunError(std::move(toolkit.error())));
    // The one reference to the toolkit object is dropped when `toolkit` goes out of scope.
    SignalPace pace;
    for (const Step& step : steps) {
        if (Outcome done = step.run(toolkit->get(), step.method, configuration, pace); !done) {
            return std::unexpected(RunError(std::move(done.error())));
        }
    }
    return {};
}

}  // namespace quib
