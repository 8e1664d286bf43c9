// Rule lines built as runs of glyphs, handed on whole or, when wide, in stretches.
#include "table/rule_lines.hpp"

#include <algorithm>
#include <string_view>

namespace quib::table {
namespace {

// Short names for the arm weights passed to the glyph lookup.
constexpr LineWeight none = LineWeight::None;
constexpr LineWeight normal = LineWeight::Normal;
constexpr LineWeight bold = LineWeight::Bold;

// A named object, not a literal, because a Run keeps a pointer to its glyph string, which must
// outlive the Line.
const std::string line_break = "\n";

}  // namespace

// Example: "ab" five times gives a total of 10; after the first copy, copies of 2, 4 and 2 bytes
// bring done to 4, 8 and 10.
void RuleLines::Line::repeat(std::string& to, const std::string& text, std::size_t count) {
    if (count == 0 || text.empty()) return;
    const std::size_t total = saturating_mul(text.size(), count);
    const std::size_t start = to.size();
    to.reserve(saturating_add(start, total));
    to += text;
    for (std::size_t done = text.size(); done < total;) {
        const std::size_t copy = std::min(done, total - done);
        // Within the reserved capacity: the source stays in place while it is copied.
        to.append(to.data() + start, copy);
        done += copy;
    }
}

// A narrow line is written into `text` on its first put, and the same string is handed on
// afterwards. A wide run hands on pieces of its stretch: 10000 glyphs go out as 4096, 4096 and
// 1808.
void RuleLines::Line::put(TextPieces& out) {
    if (bytes < wide_bytes) {
        if (text.empty()) {
            text.reserve(bytes);
            for (const Run& run : runs) repeat(text, *run.glyph, run.count);
        }
        out.append(text);
        return;
    }
    for (Run& run : runs) {
        if (run.stretch.empty()) repeat(run.stretch, *run.glyph, std::min(run.count, stretch_glyphs));
        for (std::size_t left = run.count; left > 0;) {
            const std::size_t n = std::min(left, stretch_glyphs);
            out.append(std::string_view(run.stretch).substr(0, n * run.glyph->size()));
            left -= n;
        }
    }
}

void RuleLines::put_frame(bool top, TextPieces& out) {
    const TableLayout& layout = *layout_;
    const RenderGlyphs& glyph = *glyphs_;
    // Whether the first (top) or last (bottom) row is a separator decides if the junctions between
    // columns reach into the table.
    const bool separator_row = layout.separator_row(top ? 0 : layout.rows - 1);
    const std::string& horizontal = glyph(none, bold, none, bold);
    // The glyph with arms `inward` (down from the top, up from the bottom), `right` and `left`.
    const auto at = [&](LineWeight inward, LineWeight right, LineWeight left) -> const std::string& {
        return top ? glyph(none, right, inward, left) : glyph(inward, right, none, left);
    };
    Line& line = top ? top_ : bottom_;
    if (!line.built()) {
        // One run per column, one junction between each pair, two corners and the top's line
        // break.
        line.runs.reserve(2 * layout.cols + 2);
        line.add(at(bold, bold, none), 1);
        for (std::size_t c = 0; c < layout.cols; ++c) {
            line.add(horizontal, layout.widths[c]);
            if (c + 1 < layout.cols) {
                line.add(at(layout.header_between(c) ? bold : separator_row ? none : normal, bold, bold), 1);
            }
        }
        line.add(at(bold, none, bold), 1);
        if (top) line.add(line_break, 1);
    }
    line.put(out);
}

void RuleLines::put_between(std::size_t r, TextPieces& out) {
    const TableLayout& layout = *layout_;
    // The line is bold when either neighbouring row is a header row.
    const bool header = ((layout.row_marks[r] | layout.row_marks[r + 1]) & header_mark) != 0;
    const bool above_separator = layout.separator_row(r);
    const bool below_separator = layout.separator_row(r + 1);
    // Index among the eight forms: a header line with only a separator row below gives 4 + 0 + 1 =
    // 5.
    Line& line = between_[header * 4 + above_separator * 2 + below_separator];
    if (!line.built()) build_between(line, header, above_separator, below_separator);
    line.put(out);
}

void RuleLines::build_between(Line& line, bool header, bool above_separator, bool below_separator) const {
    const TableLayout& layout = *layout_;
    const RenderGlyphs& glyph = *glyphs_;
    // Header lines are drawn bold; a junction's vertical arm is left out toward a separator row.
    const LineWeight h = header ? bold : normal;
    const LineWeight plain_up = above_separator ? none : normal;
    const LineWeight plain_down = below_separator ? none : normal;
    const std::string& horizontal = glyph(none, h, none, h);
    line.runs.reserve(2 * layout.cols + 2);
    // Side junctions exist only with an outer border, matching the frame's sides in row lines.
    if (borders_->outer_border) line.add(glyph(bold, h, bold, none), 1);
    for (std::size_t c = 0; c < layout.cols; ++c) {
        // A separator column gets blanks across its width instead of a horizontal stroke.
        line.add((layout.col_marks[c] & separator_mark) ? glyph.blank() : horizontal, layout.widths[c]);
        if (c + 1 < layout.cols) {
            const bool bold_column = layout.header_between(c);
            line.add(glyph(bold_column ? bold : plain_up, h, bold_column ? bold : plain_down, h), 1);
        }
    }
    if (borders_->outer_border) line.add(glyph(bold, none, bold, h), 1);
    line.add(line_break, 1);
}

}  // namespace quib::table
