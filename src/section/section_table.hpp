// One section of the configuration summary: a titled table with one row per key of the record.
#pragma once

#include <functional>
#include <string_view>

#include "configuration/field_docs.hpp"
#include "table/console_renderer.hpp"
#include "table/table.hpp"

namespace quib::section {

using configuration::Json;

// Receives each printed piece whole (a piece ends in a line break); returns false to stop the
// printing, after which nothing more is printed.
using Print = table::TextSink;

// The five captions, as the table's first, ordinary row.
table::Row caption_row();

// The row of one key: key, Value and Default cell texts, "Yes" when the two values differ
// (kind-exact deep equality) and "No" otherwise, and the description of `property` (the key's
// property schema) when it has one as a string, else empty text.
table::Row key_row(const std::string& key, const Json& value, const Json& default_value, const Json& property);

// The caption row, then one key_row per member of the schema's "properties" (in byte order of the
// key), with values read by `value_of` and `default_of`. A schema without a "properties" object
// gives the caption row alone.
table::Table section_table(const Json& schema, const std::function<Json(const std::string&)>& value_of,
                           const std::function<Json(const std::string&)>& default_of);

// The table of `record` against its type's default instance.
template <configuration::IsRecord Record>
table::Table section_table(const Record& record) {
    const Record defaults = configuration::default_record<Record>();
    return section_table(
        configuration::section_schema<Record>(),
        [&](const std::string& key) { return configuration::field_value(record, key); },
        [&](const std::string& key) { return configuration::field_value(defaults, key); });
}

// Prints "[<title>]\n", then the table drawn with double frame lines (in pieces that end at line
// ends, as it is rendered), then "\n" and "\n". False when `print` said stop.
bool print_table(std::string_view title, const table::Table& table, const Print& print);

template <configuration::IsRecord Record>
bool print_section(std::string_view title, const Record& record, const Print& print) {
    return print_table(title, section_table(record), print);
}

}  // namespace quib::section
