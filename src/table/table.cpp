// The table model: construction checks, growing columns with rows, and effective styles.
#include "table/table.hpp"

#include <string>
#include <utility>

#include "table/table_fault.hpp"

namespace quib::table {

// Holds the nested table on the heap so a cell's content can contain a whole Table; copies are
// deep.
SubTable::SubTable(Table table) : table_(std::make_unique<Table>(std::move(table))) {}
SubTable::SubTable(const SubTable& other)
    : table_(other.table_ ? std::make_unique<Table>(*other.table_) : nullptr) {}
// A moved-from SubTable holds null; table() then answers with an empty table.
SubTable::SubTable(SubTable&& other) noexcept = default;
SubTable& SubTable::operator=(const SubTable& other) {
    if (this != &other) table_ = other.table_ ? std::make_unique<Table>(*other.table_) : nullptr;
    return *this;
}
SubTable& SubTable::operator=(SubTable&& other) noexcept = default;
SubTable::~SubTable() = default;

const Table& SubTable::table() const noexcept {
    // One shared empty table so a null SubTable still yields a valid reference.
    static const Table empty;
    return table_ ? *table_ : empty;
}

Cell::Cell(std::string text) : content_(Text{std::move(text)}) {}

// Throws TableFault when the styles carry Header, Separator, BorderFg or BorderBg.
Cell::Cell(CellContent content, StyleSet styles)
    : content_(std::move(content)), styles_(styles) {
    styles_.check_assignable_to(ElementKind::Cell);
}

Col::Col(StyleSet styles) : styles_(styles) { styles_.check_assignable_to(ElementKind::Col); }

// Each text becomes an unstyled Cell.
Row::Row(std::vector<std::string> texts) {
    cells_.reserve(texts.size());
    for (std::string& t : texts) cells_.emplace_back(std::move(t));
}

Row::Row(std::vector<Cell> cells, StyleSet styles) : cells_(std::move(cells)), styles_(styles) {
    styles_.check_assignable_to(ElementKind::Row);
}

Table::Table(StyleSet styles) : styles_(styles) { styles_.check_assignable_to(ElementKind::Table); }

void Table::add_col(Col col) { cols_.push_back(std::move(col)); }

// Adds default columns when a row is wider than every earlier one; columns never shrink, and a
// shorter row just has fewer cells.
void Table::add_row(Row row) {
    if (row.cells().size() > cols_.size()) cols_.resize(row.cells().size());
    rows_.push_back(std::move(row));
}

namespace {

[[noreturn]] void index_fault(const char* what, std::size_t index, std::size_t count) {
    throw TableFault(std::string(what) + " index " + std::to_string(index) + " out of range (" +
                     std::to_string(count) + ")");
}

}  // namespace

const Col& Table::col(std::size_t c) const {
    if (c >= cols_.size()) index_fault("column", c, cols_.size());
    return cols_[c];
}

const Row& Table::row(std::size_t r) const {
    if (r >= rows_.size()) index_fault("row", r, rows_.size());
    return rows_[r];
}

// The row index is checked and throws; a column beyond this row's cells gives null rather than a
// fault.
const Cell* Table::cell(std::size_t r, std::size_t c) const {
    const std::vector<Cell>& cells = row(r).cells();
    return c < cells.size() ? &cells[c] : nullptr;
}

// Layers from table to column to row to cell, each later one winning per kind: a table Bold with a
// row Bold{false} is not bold. A column index past cols_ skips only the column layer.
StyleSet Table::effective_styles(std::size_t r, std::size_t c) const {
    const Row& the_row = row(r);
    StyleSet merged = styles_;
    if (c < cols_.size()) merged = merged.overridden_by(cols_[c].styles());
    merged = merged.overridden_by(the_row.styles());
    if (c < the_row.cells().size()) merged = merged.overridden_by(the_row.cells()[c].styles());
    return merged;
}

}  // namespace quib::table
