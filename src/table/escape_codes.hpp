// The terminal escape sequences of styles: colours, text attributes and the reset after them.
#pragma once

#include <string>
#include <string_view>

#include "table/style.hpp"

namespace quib::table {

inline constexpr std::string_view escape_reset = "\x1b[0m";

// Appends "\e[3Nm" / "\e[4Nm" (layer '3' for the foreground, '4' for the background) for colours
// 0–7, "\e[3N;1m" / "\e[4N;1m" for their bright forms.
void append_colour(std::string& out, char layer, TermColour colour);

// True when `styles` asks for any escape sequence in a cell's text or padding.
bool has_cell_escapes(const StyleSet& styles);

// Escape sequences of the text and of the padding of one cell.
struct CellEscapes {
    std::string text;
    std::string fill;
};
CellEscapes escapes_of(const StyleSet& styles);

}  // namespace quib::table
