// Filling and printing the table of one configuration section.
#include "section/section_table.hpp"

#include <string>
#include <vector>

#include "section/cell_text.hpp"
#include "table/console_renderer.hpp"

namespace quib::section {

table::Row caption_row() {
    return table::Row(std::vector<std::string>{"Key", "Value", "Default", "Set by User?", "Description"});
}

table::Row key_row(const std::string& key, const Json& value, const Json& default_value, const Json& property) {
    std::string description;
    // The description stays empty when the property is not an object, or when its "description" is
    // missing or not a string.
    if (property.is_object()) {
        const auto& members = property.get_ref<const Json::object_t&>();
        if (const auto found = members.find("description"); found != members.end() && found->second.is_string()) {
            description = found->second.get_ref<const Json::string_t&>();
        }
    }
    std::vector<std::string> cells;
    cells.reserve(5);
    cells.push_back(key);
    cells.push_back(cell_text(value));
    cells.push_back(cell_text(default_value));
    // This cell reads "Yes" whenever json_equal fails. So a value of 3 against a default of 3.0
    // reads "Yes", because an integer never equals a float there.
    cells.emplace_back(json_equal(value, default_value) ? "No" : "Yes");
    cells.push_back(std::move(description));
    return table::Row(std::move(cells));
}

table::Table section_table(const Json& schema, const std::function<Json(const std::string&)>& value_of,
                           const std::function<Json(const std::string&)>& default_of) {
    table::Table table;
    table.add_row(caption_row());
    // A schema that is not an object, or that has no "properties" object, leaves the table with
    // the caption row alone.
    if (!schema.is_object()) return table;
    const auto& members = schema.get_ref<const Json::object_t&>();
    const auto properties = members.find("properties");
    if (properties == members.end() || !properties->second.is_object()) return table;
    // Rows follow the iteration order of the properties object. value_of and default_of are each
    // called once per key.
    for (const auto& [key, property] : properties->second.get_ref<const Json::object_t&>()) {
        table.add_row(key_row(key, value_of(key), default_of(key), property));
    }
    return table;
}

// The && chain stops at the first piece that print refuses. Nothing after that piece is printed,
// and false is returned.
bool print_table(std::string_view title, const table::Table& table, const Print& print) {
    std::string title_line;
    title_line.reserve(title.size() + 3);
    title_line += '[';
    title_line += title;
    title_line += "]\n";
    // The table goes out as it is rendered, in pieces that end at line ends, then the line
    // break after its last line, then the empty line.
    return print(title_line) && table::ConsoleRenderer(table::BorderSet::double_frame).render_to(table, {}, print) &&
           print("\n") && print("\n");
}

}  // namespace quib::section
