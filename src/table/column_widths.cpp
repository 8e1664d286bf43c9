// Column widths: one pass over the cells of a table.
#include "table/column_widths.hpp"

#include <algorithm>
#include <optional>

#include "table/escape_codes.hpp"
#include "table/text_layout.hpp"

namespace quib::table {
namespace {

// Combines the two flags into bits: a style set with both Header and Separator gives 3.
std::uint8_t marks_of(const StyleSet& styles) {
    return (styles.flag<Header>() ? header_mark : 0) | (styles.flag<Separator>() ? separator_mark : 0);
}

}  // namespace

TableLayout lay_out_columns(const Table& table, bool escapes,
                            const std::function<std::string_view(const CellContent&)>& text_of) {
    TableLayout layout;
    const std::size_t rows = layout.rows = table.row_count();
    const std::size_t cols = layout.cols = table.col_count();
    layout.widths.assign(cols, 0);
    layout.col_marks.resize(cols);
    // Table styles overridden by column styles: the base for every cell in the column.
    std::vector<StyleSet> table_and_col(cols);
    for (std::size_t c = 0; c < cols; ++c) {
        const StyleSet& col_styles = table.col(c).styles();
        layout.col_marks[c] = marks_of(col_styles);
        table_and_col[c] = table.styles().overridden_by(col_styles);
    }
    // What a cell without styles of its own takes from its column, read once per column.
    std::vector<CellInfo> col_defaults(cols);
    // MinWidth and MaxWidth as the column gives them, read once like col_defaults.
    std::vector<std::size_t> col_min(cols);
    std::vector<std::optional<std::size_t>> col_max(cols);
    for (std::size_t c = 0; c < cols; ++c) {
        col_defaults[c].alignment = table_and_col[c].get<HAlign>().value_or(Alignment::Left);
        col_defaults[c].escaped = escapes && has_cell_escapes(table_and_col[c]);
        col_min[c] = table_and_col[c].get<MinWidth>().value_or(0);
        col_max[c] = table_and_col[c].get<MaxWidth>();
    }
    layout.row_marks.resize(rows);
    layout.cells.resize(rows * cols);
    for (std::size_t r = 0; r < rows; ++r) {
        const Row& row = table.row(r);
        layout.row_marks[r] = marks_of(row.styles());
        const std::vector<Cell>& cells = row.cells();
        for (std::size_t c = 0; c < cols; ++c) {
            // A row with fewer cells than the table has columns leaves the rest absent: no text,
            // width 0, though MinWidth still applies.
            const Cell* cell = c < cells.size() ? &cells[c] : nullptr;
            // Row or cell styles force a full effective_styles lookup. In that case MinWidth and
            // MaxWidth come from the merged styles, not from the column values.
            const bool own_styles = !row.styles().empty() || (cell && !cell->styles().empty());
            CellInfo& info = layout.cells[r * cols + c];
            std::size_t min_width = col_min[c];
            std::optional<std::size_t> max_width = col_max[c];
            if (own_styles) {
                const StyleSet styles = table.effective_styles(r, c);
                info.alignment = styles.get<HAlign>().value_or(Alignment::Left);
                info.escaped = escapes && has_cell_escapes(styles);
                min_width = styles.get<MinWidth>().value_or(0);
                max_width = styles.get<MaxWidth>();
            } else {
                info = col_defaults[c];
            }
            std::size_t content = 0;
            if (cell) {
                info.present = true;
                info.text = text_of(cell->content());
                info.plain = is_plain_ascii(info.text);
                // For plain ASCII the byte count is the width; other text is measured by
                // content_width.
                content = info.plain ? info.text.size() : content_width(info.text);
            }
            std::size_t width = std::max(min_width, content);
            if (max_width) {
                // Examples: MinWidth 4, content 2 and MaxWidth 3 give 3. MaxWidth 0 with content 5
                // gives 1. An empty cell with MinWidth 3 and MaxWidth 0 gives 0.
                width = std::min(width, content > 0 ? std::max<std::size_t>(*max_width, 1) : *max_width);
            }
            // Each column keeps the largest width over all its rows.
            layout.widths[c] = std::max(layout.widths[c], width);
        }
    }
    return layout;
}

}  // namespace quib::table
