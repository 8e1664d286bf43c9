// One section of the configuration summary: a titled table with one row per key of the record.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/structs.hpp"
#include "summary/cell_text.hpp"
#include "table/console_renderer.hpp"
#include "table/table.hpp"

namespace quib::summary {

// Receives each printed piece whole (a piece ends in a line break); returns false to stop the
// printing, after which nothing more is printed.
using Print = table::TextSink;

// The five captions, as the table's first, ordinary row.
const table::Row& caption_row();

// The row of one key: key, Value and Default cell texts, "Yes" or "No" for set by user, and the
// description (empty text for a key without one).
table::Row key_row(std::string_view key, std::string value, std::string default_value, bool set_by_user,
                   const char* description);

namespace detail {

// What the table of a record shows whatever the file holds, made once per process: the field
// indexes in ascending byte order of their keys, and the Default cell text of each.
struct SectionLayout {
    std::vector<std::size_t> order;
    std::vector<std::string> default_texts;  // by field index
};

template <configuration::IsRecord Record>
const Record& default_record() {
    static const Record defaults{};
    return defaults;
}

template <configuration::IsRecord Record>
const SectionLayout& section_layout() {
    static const SectionLayout layout = [] {
        SectionLayout made;
        std::vector<std::string_view> keys;
        configuration::for_each_field<Record>([&](const auto& field) {
            keys.push_back(field.key);
            made.default_texts.push_back(cell_text(default_record<Record>().*field.member));
        });
        made.order.resize(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) made.order[i] = i;
        std::sort(made.order.begin(), made.order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        return made;
    }();
    return layout;
}

}  // namespace detail

// The caption row, then one row per key of the record in ascending byte order of the key: its
// value, its default, whether the two differ (as their JSON forms would) and its description.
template <configuration::IsRecord Record>
table::Table section_table(const Record& record) {
    const detail::SectionLayout& layout = detail::section_layout<Record>();
    table::Table table;
    table.add_row(caption_row());
    for (const std::size_t index : layout.order) {
        configuration::with_field<Record>(index, [&](const auto& field) {
            const auto& value = record.*field.member;
            const bool set_by_user = !same_value(value, detail::default_record<Record>().*field.member);
            table.add_row(key_row(field.key, cell_text(value), layout.default_texts[index], set_by_user,
                                  field.description));
        });
    }
    return table;
}

// Prints "[<title>]\n", then the table drawn with double frame lines (in pieces that end at line
// ends, as it is rendered), then "\n" and "\n". False when `print` said stop.
bool print_table(std::string_view title, const table::Table& table, const Print& print);

template <configuration::IsRecord Record>
bool print_section(std::string_view title, const Record& record, const Print& print) {
    return print_table(title, section_table(record), print);
}

}  // namespace quib::summary
