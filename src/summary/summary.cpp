// print_summary: the sections in the order of the root table's keys,
// each titled by its key.
#include "summary/summary.hpp"

#include <string>
#include <utility>
#include <vector>

namespace quib::summary {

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

}  // namespace quib::summary
