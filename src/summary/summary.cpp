// print_summary and write_summary_facts: the sections in the order of the root table's keys,
// each titled by its key.
#include "summary/summary.hpp"

#include <string>
#include <utility>
#include <vector>

namespace quib::summary {
namespace {

template <configuration::IsRecord Record>
void write_facts(std::string_view section, const Record& record, JsonWriter& out) {
    for_each_shown_field(record, [&](const auto& field, const auto& value, const auto& default_value,
                                     const std::string&) {
        out.begin_object();
        out.key("section").string(section).key("key").string(field.key);
        out.key("value").value(value).key("default").value(default_value);
        out.key("set_by_user").boolean(!same_value(value, default_value));
        out.key("description");
        if (field.description != nullptr) {
            out.string(field.description);
        } else {
            out.null();
        }
        out.end_object();
    });
}

}  // namespace

bool print_summary(const configuration::Configuration& configuration, const Print& print) {
    // Every table is made first and kept until the end, so that the renderer can hand on their
    // text without copying it and the whole summary can go out in as few batches as it fits.
    std::vector<std::pair<std::string_view, table::Table>> sections;
    for_each_shown_section(configuration, [&](std::string_view title, const auto& record) {
        sections.emplace_back(title, section_table(record));
        return true;
    });
    table::TextPieces out(print);
    out.copy("\n[Configuration Summary]\n\n");
    for (const auto& [title, table] : sections) {
        if (!print_table(title, table, out)) return false;
    }
    return out.flush();
}

void write_summary_facts(const configuration::Configuration& configuration, JsonWriter& out) {
    out.begin_array();
    for_each_shown_section(configuration, [&](std::string_view title, const auto& record) {
        write_facts(title, record, out);
        return true;
    });
    out.end_array();
}

}  // namespace quib::summary
