// The first pass of a render: what the rows need of each cell, each column's width, and the
// Header and Separator marks of rows and columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "table/style.hpp"
#include "table/table.hpp"

namespace quib::table {

// Marks of a row or column, as bits.
inline constexpr std::uint8_t header_mark = 1;
inline constexpr std::uint8_t separator_mark = 2;

// What the row pass needs of one cell, gathered in the first pass so that the second one does
// not go back to the cells.
struct CellInfo {
    std::string_view text;  // empty for an absent cell
    Alignment alignment = Alignment::Left;
    bool present = false;
    bool escaped = false;   // has escape sequences of its own
    bool plain = false;     // one line of printable ASCII (see is_plain_ascii)
};

struct TableLayout {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<CellInfo> cells;  // row-major
    std::vector<std::size_t> widths;
    std::vector<std::uint8_t> row_marks;  // header_mark, separator_mark
    std::vector<std::uint8_t> col_marks;

    const CellInfo* row(std::size_t r) const noexcept { return &cells[r * cols]; }
    bool separator_row(std::size_t r) const noexcept { return (row_marks[r] & separator_mark) != 0; }
    // Whether the line between columns c and c + 1 is bold: beside a header column.
    bool header_between(std::size_t c) const noexcept {
        return ((col_marks[c] | col_marks[c + 1]) & header_mark) != 0;
    }
};

// One pass over the cells of a table with at least one row and one column: each cell's text is
// taken from `text_of` (which must keep it for the whole render), its effective styles are read
// (`escapes`: whether escape sequences are written at all), and the column widths are taken.
// Each column is as wide as its widest contribution: the cell's widest line, raised to its
// MinWidth and capped by its MaxWidth. A cap of 0 still leaves one character for a cell with
// text, so that its text can be laid out at all.
TableLayout lay_out_columns(const Table& table, bool escapes,
                            const std::function<std::string_view(const CellContent&)>& text_of);

}  // namespace quib::table
