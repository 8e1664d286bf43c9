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

// Receives the printed text in batches of pieces (a batch ends in a line break); returns false
// to stop the printing, after which nothing more is printed.
using Print = table::PieceSink;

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

// Calls f(field, value, default_value, default_text) for each field of the record in the order
// the summary shows them, ascending byte order of the key; default_text is its Default cell.
template <configuration::IsRecord Record, class F>
void for_each_shown_field(const Record& record, F&& f) {
    const detail::SectionLayout& layout = detail::section_layout<Record>();
    for (const std::size_t index : layout.order) {
        configuration::with_field<Record>(index, [&](const auto& field) {
            f(field, record.*field.member, detail::default_record<Record>().*field.member, layout.default_texts[index]);
        });
    }
}

// The caption row, then one row per key of the record in ascending byte order of the key: its
// value, its default, whether the two differ (as their JSON forms would) and its description.
template <configuration::IsRecord Record>
table::Table section_table(const Record& record) {
    table::Table table;
    table.add_row(caption_row());
    for_each_shown_field(record, [&](const auto& field, const auto& value, const auto& default_value,
                                     const std::string& default_text) {
        table.add_row(key_row(field.key, cell_text(value), default_text, !same_value(value, default_value),
                              field.description));
    });
    return table;
}

// Adds "[<title>]\n", then the table drawn with double frame lines, then "\n" and "\n" to `out`,
// which hands the text on as it fills; the table must stay unchanged until `out` is flushed.
// False when the receiver said stop.
bool print_table(std::string_view title, const table::Table& table, table::TextPieces& out);

// Prints one section's table whole.
template <configuration::IsRecord Record>
bool print_section(std::string_view title, const Record& record, const Print& print) {
    const table::Table table = section_table(record);
    table::TextPieces out(print);
    return print_table(title, table, out) && out.flush();
}

}  // namespace quib::summary
