// Row lines: wrapping, padding and escape sequences, cell by cell.
#include "table/row_lines.hpp"

#include <algorithm>

namespace quib::table {

RowLines::RowLines(const Table& table, const TableLayout& layout, const BorderSet& borders,
                   const RenderGlyphs& glyphs)
    : table_(table), layout_(layout), outer_border_(borders.outer_border),
      bold_vertical_(glyphs(LineWeight::Bold, LineWeight::None, LineWeight::Bold, LineWeight::None)),
      normal_vertical_(glyphs(LineWeight::Normal, LineWeight::None, LineWeight::Normal, LineWeight::None)),
      blank_(glyphs.blank()), wrapped_(layout.cols), cell_escapes_(layout.cols) {}

bool RowLines::put(std::size_t r, TextPieces& out) {
    const std::size_t cols = layout_.cols;
    const std::size_t* widths = layout_.widths.data();
    const CellInfo* cells = layout_.row(r);
    std::size_t height = 1;
    for (std::size_t c = 0; c < cols; ++c) {
        WrappedLines& lines = wrapped_[c];
        lines.clear();
        if (cells[c].plain && cells[c].text.size() <= widths[c]) {
            // What wrapping would give: the text itself, viewed in place.
            lines.lines.push_back({0, cells[c].text.size(), cells[c].text.size(), cells[c].text.data()});
        } else if (cells[c].present) {
            wrap_into(cells[c].text, widths[c], lines);
        }
        height = std::max(height, lines.lines.size());
        if (cells[c].escaped) cell_escapes_[c] = escapes_of(table_.effective_styles(r, c));
    }
    const std::string& between = layout_.separator_row(r) ? blank_ : normal_vertical_;
    for (std::size_t i = 0; i < height; ++i) {
        if (outer_border_) out.copy(bold_vertical_);
        for (std::size_t c = 0; c < cols; ++c) {
            const WrappedLines& lines = wrapped_[c];
            const bool has_line = i < lines.lines.size();
            const std::string_view text = has_line ? lines.line_text(i) : std::string_view();
            const std::size_t width = has_line ? lines.lines[i].width : 0;
            if (cells[c].escaped) {
                escaped_cell_line(cells[c], c, text, width, out);
            } else {
                const Padding pad = padding_for(width, widths[c], cells[c].alignment);
                out.spaces(pad.before);
                // A line that needed no change is viewed in the cell's own text; a wrapped one is
                // in the wrapping buffer, which the next row reuses.
                if (has_line && lines.lines[i].source != nullptr) {
                    out.append(text);
                } else {
                    out.copy(text);
                }
                out.spaces(pad.after);
            }
            if (c + 1 < cols) out.copy(layout_.header_between(c) ? bold_vertical_ : between);
        }
        if (outer_border_) out.copy(bold_vertical_);
        out.copy("\n");
        // A tall row goes out in batches, so that memory holds a few lines, not the row's area.
        if (!out.flush_if_full()) return false;
    }
    return true;
}

// One line of a cell with escape sequences, padded to the column width: the padding and the text
// each get their own, with a reset between parts and at the end.
void RowLines::escaped_cell_line(const CellInfo& cell, std::size_t c, std::string_view text, std::size_t width,
                                 TextPieces& out) const {
    const Padding pad = padding_for(width, layout_.widths[c], cell.alignment);
    const CellEscapes& e = cell_escapes_[c];
    if (text.empty()) {
        // Nothing between the two paddings: one run of fill.
        if (pad.before + pad.after == 0) return;
        out.copy(e.fill);
        out.spaces(pad.before + pad.after);
        if (!e.fill.empty()) out.copy(escape_reset);
        return;
    }
    bool active = false;
    const auto begin_part = [&](const std::string& sequence) {
        if (active) out.copy(escape_reset);
        out.copy(sequence);
        active = !sequence.empty();
    };
    if (pad.before > 0) {
        begin_part(e.fill);
        out.spaces(pad.before);
    }
    begin_part(e.text);
    out.copy(text);  // copied: a wrapped line lives only until the next row
    if (pad.after > 0) {
        begin_part(e.fill);
        out.spaces(pad.after);
    }
    if (active) out.copy(escape_reset);
}

}  // namespace quib::table
