// The table model: columns, rows and cells with their contents and styles.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "table/style.hpp"

namespace quib::table {

class Table;
class CellContent;

// Text used as is; it may hold line breaks ("\n", optionally preceded by "\r").
struct Text {
    std::string text;
};

// A function producing the text when the table is rendered. The content owns the callable; the
// renderer calls it once per render. It should not throw: anything but TableFault and
// std::bad_alloc it throws is turned into a TableFault with the same message.
struct Generated {
    std::function<std::string()> produce;
};

// A whole table, rendered as the text of the cell. The content owns its own copy of the table.
class SubTable {
public:
    explicit SubTable(Table table);
    SubTable(const SubTable& other);
    SubTable(SubTable&& other) noexcept;
    SubTable& operator=(const SubTable& other);
    SubTable& operator=(SubTable&& other) noexcept;
    ~SubTable();

    // The table; an empty one after this content was moved from.
    const Table& table() const noexcept;

private:
    std::unique_ptr<Table> table_;  // null only after a move
};

// Contents whose texts are concatenated without separator.
struct Joined {
    std::vector<CellContent> parts;
};

// What a cell shows: one of Text, Generated, SubTable or Joined.
class CellContent {
public:
    using Kind = std::variant<Text, Generated, SubTable, Joined>;

    CellContent(Text text) : kind_(std::move(text)) {}
    CellContent(Generated generated) : kind_(std::move(generated)) {}
    CellContent(SubTable sub_table) : kind_(std::move(sub_table)) {}
    CellContent(Joined joined) : kind_(std::move(joined)) {}

    const Kind& kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// One cell: its content and its own styles.
class Cell {
public:
    // A Text cell with no styles.
    explicit Cell(std::string text);
    // Throws TableFault if `styles` holds a kind a cell may not carry (see may_assign).
    explicit Cell(CellContent content, StyleSet styles = {});

    const CellContent& content() const noexcept { return content_; }
    const StyleSet& styles() const noexcept { return styles_; }

private:
    CellContent content_;
    StyleSet styles_;
};

// One column: only its styles (columns have no title; a caption is an ordinary row).
class Col {
public:
    Col() = default;
    // Throws TableFault if `styles` holds a kind a column may not carry.
    explicit Col(StyleSet styles);

    const StyleSet& styles() const noexcept { return styles_; }

private:
    StyleSet styles_;
};

// One row: its styles and its cells in column order. It may hold fewer cells than the table
// has columns; the missing ones are absent and render empty.
class Row {
public:
    Row() = default;
    // One Text cell per string, no styles anywhere.
    explicit Row(std::vector<std::string> texts);
    // Throws TableFault if `styles` holds a kind a row may not carry.
    Row(std::vector<Cell> cells, StyleSet styles);

    const std::vector<Cell>& cells() const noexcept { return cells_; }
    const StyleSet& styles() const noexcept { return styles_; }

private:
    std::vector<Cell> cells_;
    StyleSet styles_;
};

// A grid of columns and rows. The table owns its columns, rows and cells; nothing is shared.
class Table {
public:
    // No columns, no rows, no styles.
    Table() = default;
    // Throws TableFault if `styles` holds a kind a table may not carry.
    explicit Table(StyleSet styles);

    void add_col(Col col);
    // Appends the row; if it has more cells than the table has columns, columns with empty
    // style sets are appended until the counts match. Columns are never removed.
    void add_row(Row row);

    std::size_t row_count() const noexcept { return rows_.size(); }
    std::size_t col_count() const noexcept { return cols_.size(); }
    const StyleSet& styles() const noexcept { return styles_; }
    // Index access; an index out of range throws TableFault.
    const Col& col(std::size_t c) const;
    const Row& row(std::size_t r) const;

    // The cell at (r, c), or nullptr when the row has no cell there. `r` must be a row index
    // (TableFault otherwise).
    const Cell* cell(std::size_t r, std::size_t c) const;

    // The styles that apply to the cell at (r, c): table, then column c, then row r, then the
    // cell, each overriding the earlier ones kind by kind. `r` must be a row index (TableFault
    // otherwise); a missing column or cell is skipped.
    StyleSet effective_styles(std::size_t r, std::size_t c) const;

private:
    StyleSet styles_;
    std::vector<Col> cols_;
    std::vector<Row> rows_;
};

}  // namespace quib::table
