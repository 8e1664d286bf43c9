// Rule lines: the frame's top and bottom line, and the lines between rows.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "table/border_set.hpp"
#include "table/column_widths.hpp"
#include "table/render_glyphs.hpp"
#include "table/text_pieces.hpp"

namespace quib::table {

// The rule lines of one table, each form built on its first use. The pieces they add to `out`
// point into this object, which must therefore live until `out` has handed them on; the border
// set, glyphs and layout are used only during the calls.
class RuleLines {
public:
    RuleLines(const BorderSet& borders, const RenderGlyphs& glyphs, const TableLayout& layout) noexcept
        : borders_(&borders), glyphs_(&glyphs), layout_(&layout) {}
    RuleLines(const RuleLines&) = delete;
    RuleLines& operator=(const RuleLines&) = delete;

    // The frame's top line (ending in its line break) or bottom line (without one). A junction
    // reaches into the table, bold beside a header column, not at all beside a separator row.
    void put_frame(bool top, TextPieces& out);
    // The line between row r and row r + 1. It depends only on the Header and Separator marks
    // of the two rows, so each of its few forms is built once.
    void put_between(std::size_t r, TextPieces& out);

private:
    // A line as runs of one glyph each. A narrow one is written out once and then handed on whole.
    // A wide one (beside a value of megabytes on one line) goes out as stretches of one short run
    // per glyph, so that its memory does not grow with its width.
    struct Line {
        // Lines from this size up are wide.
        static constexpr std::size_t wide_bytes = 1 << 16;
        // Copies of its glyph in the stretch of a run of a wide line.
        static constexpr std::size_t stretch_glyphs = 4096;

        struct Run {
            const std::string* glyph;
            std::size_t count;
            std::string stretch;  // up to stretch_glyphs copies of the glyph, for a wide line
        };
        std::vector<Run> runs;
        std::size_t bytes = 0;
        std::string text;  // a narrow line written out

        bool built() const noexcept { return !runs.empty(); }
        void add(const std::string& glyph, std::size_t count) {
            if (count == 0) return;
            runs.push_back({&glyph, count, {}});
            bytes = saturating_add(bytes, saturating_mul(glyph.size(), count));
        }
        void put(TextPieces& out);

        static std::size_t saturating_add(std::size_t a, std::size_t b) noexcept {
            return b > std::numeric_limits<std::size_t>::max() - a ? std::numeric_limits<std::size_t>::max() : a + b;
        }
        static std::size_t saturating_mul(std::size_t a, std::size_t b) noexcept {
            return a != 0 && b > std::numeric_limits<std::size_t>::max() / a ? std::numeric_limits<std::size_t>::max()
                                                                             : a * b;
        }
        // Appends `count` copies of `text`: one copy, then the run so far doubled until it is long
        // enough, so the cost is linear in the bytes with a few large copies.
        static void repeat(std::string& to, const std::string& text, std::size_t count);
    };

    void build_between(Line& line, bool header, bool above_separator, bool below_separator) const;

    const BorderSet* borders_;
    const RenderGlyphs* glyphs_;
    const TableLayout* layout_;
    std::array<Line, 8> between_;  // by Header, Separator above, Separator below
    Line top_;
    Line bottom_;
};

}  // namespace quib::table
