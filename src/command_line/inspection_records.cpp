// The record types, described once as struct sequences.
#include "command_line/inspection_records.hpp"

#include <array>
#include <cstddef>
#include <string>

#include "boundary/internal_fault.hpp"
#include "boundary/object_creation.hpp"

namespace quib::command_line {
namespace {

// Field order fixes the order of the fields that make_record takes for a SummaryRow. The count
// runs up to the null terminator.
PyStructSequence_Field summary_row_fields[] = {
    {"section", "the section's key"},
    {"key", "the key"},
    {"value", "the value as the conversion uses it, in its JSON form (None for a non-finite float)"},
    {"default", "the default value, in the same form"},
    {"differs_from_default", "whether the value differs from the default (a key set to its default gives false)"},
    {"description", "what the key means; None for a key without a description"},
    {nullptr, nullptr},
};
// The description below puts 4 of these fields in the tuple: keys, known, line and column.
// end_line and end_column are reachable only by name.
PyStructSequence_Field unknown_key_fields[] = {
    {"keys", "list of the keys from the root, the unknown one last"},
    {"known", "list of the keys defined at that level"},
    {"line", "line of the key as written (1-based)"},
    {"column", "column of the key as written (1-based, in characters)"},
    // Named only, not part of the tuple.
    {"end_line", "line of the end of the key as written"},
    {"end_column", "column just past the key as written"},
    {nullptr, nullptr},
};
// Again 4 are in the tuple; arrays, end_line and end_column are reachable only by name.
PyStructSequence_Field input_path_fields[] = {
    {"keys", "list of section and key"},
    {"path", "the path, as written or as its default"},
    {"line", "line of the value as written; None for a default"},
    {"column", "column of the value as written; None for a default"},
    // Named only, not part of the tuple.
    {"arrays", "whether the conversion reads the file as arrays through NumPy"},
    {"end_line", "line of the end of the value as written; None for a default"},
    {"end_column", "column just past the value as written; None for a default"},
    {nullptr, nullptr},
};

// description is what PyStructSequence_NewType reads. type stays null until add_record_types fills
// it.
struct RecordType {
    PyStructSequence_Desc description;
    const char* attribute;
    PyTypeObject* type = nullptr;  // borrowed: the module holds the type for good
};

// make_record indexes this array by the RecordKind value cast to size_t, so RecordKind's values
// must match these positions.
std::array<RecordType, 3> record_types{{
    {{"quib_convert._native.SummaryRow", "One row of the configuration summary.", summary_row_fields, 6},
     "SummaryRow"},
    {{"quib_convert._native.UnknownKey", "A key or section that the configuration does not define.",
      unknown_key_fields, 4},
     "UnknownKey"},
    {{"quib_convert._native.InputPath", "An input file that the conversion opens.", input_path_fields, 4},
     "InputPath"},
}};

}  // namespace

// If one type fails, those added before it stay set and the rest stay null; make_record then stops
// on a null type.
std::expected<void, PyErr> add_record_types(PyObject* module) {
    for (RecordType& record : record_types) {
        Object type = Object::steal(reinterpret_cast<PyObject*>(PyStructSequence_NewType(&record.description)));
        if (!type) return std::unexpected(fetch_exception());
        if (PyModule_AddObjectRef(module, record.attribute, type.get()) < 0) return std::unexpected(fetch_exception());
        record.type = reinterpret_cast<PyTypeObject*>(type.get());
    }
    return {};
}

Object make_record(RecordKind kind, std::span<Object> fields) {
    const RecordType& record = record_types[static_cast<std::size_t>(kind)];
    if (record.type == nullptr) internal_fault("a record is made before the module made its type");
    std::size_t field_count = 0;
    while (record.description.fields[field_count].name != nullptr) ++field_count;
    if (fields.size() != field_count) {
        internal_fault(std::string("wrong number of fields for ") + record.attribute);
    }
    Object made = created_or_fault(PyStructSequence_New(record.type), record.attribute);
    // The index runs over the named-only fields too; they sit after the tuple's fields in the same
    // slots.
    Py_ssize_t index = 0;
    for (Object& field : fields) {
        // Takes over the reference.
        PyStructSequence_SetItem(made.get(), index++, field.release());
    }
    return made;
}

}  // namespace quib::command_line
