// Rendering a Table as framed box-drawing text for a terminal.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "table/border_set.hpp"
#include "table/table.hpp"
#include "table/text_pieces.hpp"

namespace quib::table {

enum class RenderHint : std::uint8_t {
    Nested,  // the table is the SubTable content of a cell: no escape sequences
};

// Turns tables into text with one border set. Holds its own copy of the border set and the
// UTF-8 text of its glyphs, and keeps no state between calls.
class ConsoleRenderer {
public:
    explicit ConsoleRenderer(const BorderSet& borders = BorderSet::double_frame);

    const BorderSet& borders() const noexcept { return borders_; }
    const std::array<std::string, glyph_count>& glyph_texts() const noexcept { return glyph_texts_; }

    // The text of `table` (read only): frame, rows and lines between them. It ends with the
    // bottom-right corner, without a line break (with the last row's line break when there is
    // no frame). Throws TableFault("table cannot be empty") for a table without rows or
    // columns, and TableFault for any other internal fault; text too large to hold is reported
    // as std::bad_alloc.
    std::string render(const Table& table, std::span<const RenderHint> hints = {}) const;

    // The same text, added to `out`, which hands it on in batches that end at line ends as it
    // fills, so that neither a huge table nor a tall row is ever held whole (memory holds a few
    // lines); what is left at the end stays in `out` for the caller to flush. Long stretches are
    // not copied: the table must stay unchanged until then. False when a batch was refused, after
    // which nothing more is handed on. Faults as for render.
    bool render_to(const Table& table, std::span<const RenderHint> hints, TextPieces& out) const;

private:
    BorderSet borders_;
    std::array<std::string, glyph_count> glyph_texts_;
};

}  // namespace quib::table
