// Filling and printing the table of one configuration section.
#include "summary/section_table.hpp"

#include "table/console_renderer.hpp"

namespace quib::summary {

// Built on the first call and returned by reference to every section table afterwards.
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
    // A null description gives an empty cell.
    cells.emplace_back(description != nullptr ? description : "");
    return table::Row(std::move(cells));
}

bool print_table(std::string_view title, const table::Table& table, table::TextPieces& out) {
    // One renderer is shared by all calls, so its glyph texts are encoded only once.
    static const table::ConsoleRenderer renderer(table::BorderSet::double_frame);
    out.copy("[");
    out.copy(title);
    out.copy("]\n");
    // Stops before the blank lines when the receiver says stop during the table. The final
    // stopped() check catches a stop during the trailing copy.
    if (!renderer.render_to(table, {}, out)) return false;
    out.copy("\n\n");
    return !out.stopped();
}

}  // namespace quib::summary
