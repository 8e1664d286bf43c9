// The arguments of a toolkit call, made from its section record through the record's field
// table (configuration/structs.hpp): which fields are positional, the keyword of each other
// field, their order, and what an empty field gives.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "configuration/structs.hpp"
#include "boundary/object.hpp"
#include "boundary/object_creation.hpp"
#include "boundary/py_err.hpp"
#include "driver/signal_pace.hpp"

namespace quib {

// The Python value of each field type (configuration/field_type.hpp), a new reference: one body
// per kind of value. A failure of the interpreter to make the object is an internal fault, not an
// error value.
Object python_value(std::string_view text);
Object python_value(bool value);
template <configuration::IntegerField Int>
Object python_value(Int value) {
    if constexpr (std::is_signed_v<Int>) {
        return created_or_fault(PyLong_FromLongLong(value), "int");
    } else {
        return created_or_fault(PyLong_FromUnsignedLongLong(value), "int");
    }
}
// Widened to double: 0.1f arrives as 0.10000000149011612.
template <configuration::NumberField Number>
Object python_value(Number value) {
    return created_or_fault(PyFloat_FromDouble(static_cast<double>(value)), "float");
}

namespace detail {

// A list of `count` items made by `make(i)`, asking `pace` after each; a stop releases what was
// made (the slots not yet filled are empty, which the list's release skips).
template <class Make>
std::expected<Object, PyErr> paced_list(std::size_t count, SignalPace& pace, Make&& make) {
    Object list = created_or_fault(PyList_New(static_cast<Py_ssize_t>(count)), "list");
    for (std::size_t i = 0; i < count; ++i) {
        if (pace.stop_after(1)) return std::unexpected(pace.take_raised());
        // PyList_SetItem takes over the reference, also when it fails.
        if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), make(i).release()) < 0) creation_failed("list");
    }
    return list;
}

}  // namespace detail

// The lists of values ask `pace` as they grow, and end with the exception of a signal handler
// that raised meanwhile (what was made is released).
template <class T>
std::expected<Object, PyErr> python_value(const std::vector<T>& values, SignalPace& pace) {
    return detail::paced_list(values.size(), pace, [&](std::size_t i) { return python_value(values[i]); });
}
// The lists below are consumed: their memory is given back while the Python list grows.
std::expected<Object, PyErr> python_value(configuration::TextList&& texts, SignalPace& pace);
// One list of ints per shape, in order. Equal dimensions share one int object.
std::expected<Object, PyErr> python_value(configuration::ShapeList&& shapes, SignalPace& pace);

// What numpy.load gives for `path`, as a list: the arrays of an archive in the order of its
// `files`, or the single loaded object alone.
std::expected<Object, PyErr> arrays_from_file(const std::string& path);

template <configuration::IsRecord Record>
inline constexpr std::size_t positional_count = [] {
    std::size_t count = 0;
    configuration::for_each_field<Record>([&](const auto& field) { count += field.argument.is_positional(); });
    return count;
}();

// The objects of one call, owned here until the call is made.
struct CallArguments {
    std::vector<Object> positional;  // in order
    Object keywords;                 // a dict in insertion order; empty when the call takes no keywords
};

namespace detail {

// The argument of one field: an empty Object when the field is empty and its keyword left out.
// The field's value is consumed.
template <class Value>
std::expected<Object, PyErr> argument_value(Value& value, const configuration::ToolkitArgument& argument, SignalPace& pace) {
    if constexpr (configuration::is_optional<Value>) {
        if (value) return argument_value(*value, argument, pace);
        if (argument.when_empty() == configuration::WhenEmpty::PassNone) return Object::borrow(Py_None);
        return Object();
    } else if constexpr (std::is_same_v<Value, std::string>) {
        if (argument.arrays_from_file()) return arrays_from_file(value);
        return python_value(value);
    } else if constexpr (requires { python_value(std::move(value), pace); }) {
        return python_value(std::move(value), pace);
    } else {
        return python_value(std::move(value));
    }
}

}  // namespace detail

// The record's fields in the order of their positions: positional ones into `positional`, the
// others stored under their keywords. The first failing conversion or store, or a signal handler
// that raised (asked through `pace`), ends the building and releases everything made so far. The
// record is consumed: its lists are left empty.
template <configuration::IsRecord Record>
std::expected<CallArguments, PyErr> toolkit_arguments(Record&& record, SignalPace& pace) {
    static_assert(configuration::field_rows_checked<Record>);
    constexpr std::size_t count = configuration::field_count<Record>;
    CallArguments call;
    if constexpr (positional_count<Record> < count) call.keywords = created_or_fault(PyDict_New(), "dict");
    std::optional<PyErr> error;
    for (std::size_t position = 0; position < count && !error; ++position) {
        configuration::for_each_field<Record>([&](const auto& field) {
            if (error || field.argument.position() != position) return;
            auto value = detail::argument_value(record.*field.member, field.argument, pace);
            if (!value) {
                error = std::move(value.error());
            } else if (!*value) {
                // an empty field whose keyword is left out
            } else if (field.argument.is_positional()) {
                call.positional.push_back(std::move(*value));
            } else {
                const Object key = name_object(field.argument.keyword_or(field.key));
                if (PyObject_SetItem(call.keywords.get(), key.get(), value->get()) < 0) error = fetch_exception();
            }
        });
    }
    if (error) return std::unexpected(std::move(*error));
    return call;
}

// Releases the objects of a call once it is made, the long lists among them a piece at a time
// asking `pace` between the pieces, so that a signal that comes meanwhile is seen when the
// release ends (which it always does: the memory goes back either way).
void release_gradually(CallArguments&& call, SignalPace& pace);

}  // namespace quib
