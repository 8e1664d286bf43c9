// Filling and printing the table of one configuration section.
#include "summary/section_table.hpp"

#include "table/console_renderer.hpp"

namespace quib::summary {

const table::Row& caption_row() {
    static const table::Row captions(std::vector<std::string>{"Key", "Value", "Default", "Set by User?", "Description"});
    return captions;
}

table::Row key_row(std::string_view key, std::string value, std::string default_value, bool set_by_user,
                   const char* description) {
    std::vector<std::string> cells;
    cells.reserve(5);
    cells.emplace_back(key);
    cells.push_back(std::move(value));
    cells.push_back(std::move(default_value));
    cells.emplace_back(set_by_user ? "Yes" : "No");
    cells.emplace_back(description != nullptr ? description : "");
    return table::Row(std::move(cells));
}

bool print_table(std::string_view title, const table::Table& table, const Print& print) {
    std::string title_line;
    title_line.reserve(title.size() + 3);
    title_line += '[';
    title_line += title;
    title_line += "]\n";
    // The table goes out as it is rendered, in pieces that end at line ends, then the line
    // break after its last line, then the empty line.
    static const table::ConsoleRenderer renderer(table::BorderSet::double_frame);
    return print(title_line) && renderer.render_to(table, {}, print) && print("\n") && print("\n");
}

}  // namespace quib::summary
