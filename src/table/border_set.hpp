// The glyphs and settings with which a table's borders are drawn, and the choice of junction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quib::table {

enum class LineWeight : std::uint8_t { None = 0, Normal = 1, Bold = 2 };

// The four arms of a junction glyph.
struct Arms {
    LineWeight up;
    LineWeight right;
    LineWeight down;
    LineWeight left;
    friend constexpr bool operator==(const Arms&, const Arms&) = default;
};

inline constexpr std::size_t glyph_count = 33;

// The arms of the glyph at each position of BorderSet::glyphs. Fixed: a border set only chooses
// the characters.
inline constexpr std::array<Arms, glyph_count> glyph_arms = [] {
    using enum LineWeight;
    return std::array<Arms, glyph_count>{{
        {None, None, None, None},          // 0 blank
        {Bold, None, Bold, None},          // 1 vertical
        {None, Bold, None, Bold},          // 2 horizontal
        {None, Bold, Bold, None},          // 3 top-left
        {None, None, Bold, Bold},          // 4 top-right
        {Bold, Bold, None, None},          // 5 bottom-left
        {Bold, None, None, Bold},          // 6 bottom-right
        {Bold, Normal, Bold, None},        // 7
        {Bold, Bold, Bold, None},          // 8
        {Bold, None, Bold, Normal},        // 9
        {Bold, None, Bold, Bold},          // 10
        {None, Bold, Normal, Bold},        // 11
        {None, Bold, Bold, Bold},          // 12
        {Normal, Bold, None, Bold},        // 13
        {Bold, Bold, None, Bold},          // 14
        {Normal, Bold, Normal, Bold},      // 15
        {Bold, Normal, Bold, Normal},      // 16
        {Bold, Bold, Bold, Bold},          // 17
        {None, Normal, None, Normal},      // 18
        {Normal, None, Normal, None},      // 19
        {None, Normal, Normal, None},      // 20
        {None, None, Normal, Normal},      // 21
        {Normal, Normal, None, None},      // 22
        {Normal, None, None, Normal},      // 23
        {Normal, Normal, Normal, None},    // 24
        {Normal, None, Normal, Normal},    // 25
        {None, Normal, Normal, Normal},    // 26
        {Normal, Normal, None, Normal},    // 27
        {Normal, Normal, Normal, Normal},  // 28
        {Normal, None, None, None},        // 29
        {None, Normal, None, None},        // 30
        {None, None, Normal, None},        // 31
        {None, None, None, Normal},        // 32
    }};
}();

// 33 glyphs (one per entry of glyph_arms) and the drawing settings. A plain value: the renderer
// holds its own copy and never changes it.
struct BorderSet {
    std::array<char32_t, glyph_count> glyphs;
    bool escape_codes;        // write escape sequences for colours and text styles
    bool outer_border;        // draw the frame
    bool row_lines;           // draw a line between consecutive rows
    LineWeight normal_weight;  // drawn where the layout asks for a normal line
    LineWeight bold_weight;    // drawn where the layout asks for a bold line, and for the frame

    // Double-line frame and header lines, single inner lines, escape sequences on.
    static const BorderSet double_frame;

    // The weight actually drawn for a requested weight.
    constexpr LineWeight drawn(LineWeight requested) const noexcept {
        switch (requested) {
            case LineWeight::Normal: return normal_weight;
            case LineWeight::Bold: return bold_weight;
            case LineWeight::None: break;
        }
        return LineWeight::None;
    }

    // The position in `glyphs` of the junction with the given requested arm weights, after each
    // is replaced by the weight drawn for it. Throws TableFault("internal error: entered
    // unreachable code") when no glyph has those arms.
    std::size_t glyph_index_for(LineWeight up, LineWeight right, LineWeight down,
                                LineWeight left) const;

    // The glyph at glyph_index_for(up, right, down, left).
    char32_t glyph_for(LineWeight up, LineWeight right, LineWeight down, LineWeight left) const {
        return glyphs[glyph_index_for(up, right, down, left)];
    }
};

inline constexpr BorderSet BorderSet::double_frame{
    {U' ', U'║', U'═', U'╔', U'╗', U'╚', U'╝', U'╟', U'╠', U'╢', U'╣', U'╤', U'╦', U'╧', U'╩', U'╪',
     U'╫', U'╬', U'─', U'│', U'┌', U'┐', U'└', U'┘', U'├', U'┤', U'┬', U'┴', U'┼', U'╵', U'╶', U'╷',
     U'╴'},
    true,
    true,
    true,
    LineWeight::Normal,
    LineWeight::Bold,
};

}  // namespace quib::table
