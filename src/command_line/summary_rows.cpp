// summary_rows: the summary's fields walked as the printed summary walks them.
#include "command_line/summary_rows.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "configuration/field_type.hpp"
#include "configuration/packed_list.hpp"
#include "command_line/inspection_records.hpp"
#include "boundary/object_creation.hpp"
#include "driver/toolkit_arguments.hpp"
#include "summary/summary.hpp"

namespace quib::command_line {
namespace {

// The JSON form of each value type, as Python objects. A text, with any broken bytes replaced.
Object fact(std::string_view text) { return text_object(text); }
// A boolean or a number: the toolkit call's Python value, but None for a number that is not
// finite, which JSON has no form for.
template <class T>
    requires(configuration::NumericField<T> || configuration::FieldType<T>::kind == configuration::ValueKind::Boolean)
Object fact(T value) {
    if constexpr (configuration::NumberField<T>) {
        if (!std::isfinite(value)) return Object::borrow(Py_None);
    }
    return python_value(value);
}

template <class T>
Object fact(const std::optional<T>& value);
template <class T>
Object fact(const std::vector<T>& values);
template <class T>
Object fact(std::span<const T> values);
template <class Element>
Object fact(const configuration::PackedList<Element>& items);

// The items in their order; `count` of them.
template <class List>
Object list_of_items(const List& items, std::size_t count) {
    auto next = items.begin();
    return list_of(count, [&](std::size_t) { return fact(*next++); });
}

template <class T>
Object fact(const std::optional<T>& value) {
    return value ? fact(*value) : Object::borrow(Py_None);
}
template <class T>
Object fact(const std::vector<T>& values) {
    return list_of_items(values, values.size());
}
template <class T>
Object fact(std::span<const T> values) {
    return list_of_items(values, values.size());
}
template <class Element>
Object fact(const configuration::PackedList<Element>& items) {
    return list_of_items(items, items.size());
}

template <configuration::IsRecord Record>
void add_rows(PyObject* rows, std::string_view section, const Record& record) {
    summary::for_each_shown_field(record, [&](const auto& field, const auto& value, const auto& default_value,
                                             const std::string&) {
        Object row = make_record(RecordKind::SummaryRow, text_object(section), text_object(field.key), fact(value),
                                 fact(default_value),
                                 fact(!summary::same_value(value, default_value)),
                                 field.description != nullptr ? text_object(field.description) : Object::borrow(Py_None));
        if (PyList_Append(rows, row.get()) < 0) creation_failed("list");
    });
}

}  // namespace

Object summary_rows(const configuration::Configuration& configuration) {
    Object rows = created_or_fault(PyList_New(0), "list");
    summary::for_each_shown_section(configuration, [&](std::string_view title, const auto& record) {
        add_rows(rows.get(), title, record);
        return true;
    });
    return rows;
}

}  // namespace quib::command_line
