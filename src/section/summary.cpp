// print_summary and summary_facts: the sections in the order of the root table's keys, each
// titled by its key.
#include "section/summary.hpp"

#include <string>

#include "section/cell_text.hpp"

namespace quib::section {
namespace {

// This makes one fact object per key of the record's schema properties. Unlike section_table, it
// needs a "properties" member: at() throws when it is absent.
template <configuration::IsRecord Record>
void append_facts(Json& rows, std::string_view section, const Record& record) {
    const Record defaults = configuration::default_record<Record>();
    const Json schema = configuration::section_schema<Record>();
    for (const auto& [key, property] : schema.at("properties").items()) {
        Json value = configuration::field_value(record, key);
        Json default_value = configuration::field_value(defaults, key);
        const std::string* description = description_of(property);
        Json row = Json::object();
        row["section"] = std::string(section);
        row["key"] = key;
        // set_by_user is computed before value and default are moved into the row.
        row["set_by_user"] = !json_equal(value, default_value);
        row["value"] = std::move(value);
        row["default"] = std::move(default_value);
        // The description is null when description_of finds none.
        row["description"] = description ? Json(*description) : Json(nullptr);
        rows.push_back(std::move(row));
    }
}

}  // namespace

bool print_summary(const configuration::Configuration& configuration, const Print& print) {
    // If the banner print is refused, no section is visited. Each section's print result is handed
    // back to for_each_shown_section.
    return print("\n[Configuration Summary]\n\n") &&
           for_each_shown_section(configuration, [&](std::string_view title, const auto& record) {
               return print_section(title, record, print);
           });
}

Json summary_facts(const configuration::Configuration& configuration) {
    Json rows = Json::array();
    for_each_shown_section(configuration, [&](std::string_view title, const auto& record) {
        append_facts(rows, title, record);
        // The callback returns true, as print_section does while printing goes on.
        return true;
    });
    return rows;
}

}  // namespace quib::section
