// Escape sequences of colours and text attributes.
#include "table/escape_codes.hpp"

#include <cstddef>

namespace quib::table {

// Masks the colour to its low four bits, writes n % 8 as the digit and adds the bright suffix for
// 8–15: BrightRed (9) with layer '3' gives "\x1b[31;1m".
void append_colour(std::string& out, char layer, TermColour colour) {
    const std::size_t n = static_cast<std::size_t>(colour) & 15;
    out += "\x1b[";
    out += layer;
    out += static_cast<char>('0' + n % 8);
    if (n >= 8) out += ";1";
    out += 'm';
}

// Checks exactly the kinds escapes_of turns into sequences, so false means both of its strings
// would be empty; a flag present with value false counts as absent.
bool has_cell_escapes(const StyleSet& styles) {
    return styles.flag<Bold>() || styles.flag<Italic>() || styles.flag<Underline>() ||
           styles.flag<Blink>() || styles.flag<TextInvert>() || styles.flag<Strikethrough>() ||
           styles.has(StyleKind::TextFg) || styles.has(StyleKind::TextBg) ||
           styles.has(StyleKind::FillBg) || styles.flag<FillInvert>();
}

// Attributes go into `text` before its colours; `fill` gets only FillBg and FillInvert. An empty
// string means no sequence, which escaped_cell_line uses to skip the reset.
CellEscapes escapes_of(const StyleSet& styles) {
    CellEscapes e;
    if (styles.flag<Bold>()) e.text += "\x1b[1m";
    if (styles.flag<Italic>()) e.text += "\x1b[3m";
    if (styles.flag<Underline>()) e.text += "\x1b[4m";
    if (styles.flag<Blink>()) e.text += "\x1b[5m";
    if (styles.flag<TextInvert>()) e.text += "\x1b[7m";
    if (styles.flag<Strikethrough>()) e.text += "\x1b[9m";
    if (const auto fg = styles.get<TextFg>()) append_colour(e.text, '3', *fg);
    if (const auto bg = styles.get<TextBg>()) append_colour(e.text, '4', *bg);
    if (const auto bg = styles.get<FillBg>()) append_colour(e.fill, '4', *bg);
    if (styles.flag<FillInvert>()) e.fill += "\x1b[7m";
    return e;
}

}  // namespace quib::table
