// The lines of a table's rows: each cell's text wrapped to its column's width and padded as it is
// aligned, with its escape sequences, between the frame's sides and the lines between columns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "table/border_set.hpp"
#include "table/column_widths.hpp"
#include "table/escape_codes.hpp"
#include "table/render_glyphs.hpp"
#include "table/table.hpp"
#include "table/text_layout.hpp"
#include "table/text_pieces.hpp"

namespace quib::table {

// Writes the rows of one render; every argument must outlive it.
class RowLines {
public:
    RowLines(const Table& table, const TableLayout& layout, const BorderSet& borders, const RenderGlyphs& glyphs);

    // The lines of row r, added to `out`, which may hand them on after any line; false when the
    // receiver said stop. A line of a cell's own text is borrowed from the cell, so the table
    // must stay unchanged until `out` has handed it on.
    bool put(std::size_t r, TextPieces& out);

private:
    void escaped_cell_line(const CellInfo& cell, std::size_t c, std::string_view text, std::size_t width,
                           TextPieces& out) const;

    const Table& table_;
    const TableLayout& layout_;
    const bool outer_border_;
    const std::string& bold_vertical_;  // also the frame's sides
    const std::string& normal_vertical_;
    const std::string& blank_;

    // Per column, for the row being written.
    std::vector<WrappedLines> wrapped_;
    std::vector<CellEscapes> cell_escapes_;
};

}  // namespace quib::table
