// The records an inspection hands out: named tuples (struct sequences) of the module.
#pragma once

#include <array>
#include <expected>
#include <span>

#include "boundary/object.hpp"
#include "boundary/py_err.hpp"

namespace quib::command_line {

enum class RecordKind {
    SummaryRow,  // section, key, value, default, differs_from_default, description
    UnknownKey,  // keys, known, line, column; named only: end_line, end_column
    InputPath,   // keys, path, line, column
};

// Creates the three record types and adds them to `module`, which keeps them for good. Called
// once, when the module is made.
std::expected<void, PyErr> add_record_types(PyObject* module);

// A new record of `kind` holding `fields` (consumed), in the order listed above.
Object make_record(RecordKind kind, std::span<Object> fields);

template <class... Fields>
Object make_record(RecordKind kind, Fields&&... fields) {
    std::array<Object, sizeof...(Fields)> items{std::forward<Fields>(fields)...};
    return make_record(kind, std::span<Object>(items));
}

}  // namespace quib::command_line
