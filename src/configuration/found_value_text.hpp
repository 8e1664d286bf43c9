// The words with which a type mismatch names the value that was found.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quib::configuration {

// Plain decimal notation, never an exponent, fewest digits that read back to the same double,
// ".0" when there is no decimal point; inf, -inf and NaN for the non-finite values.
std::string plain_float_text(double value);

// Whether `cp` is a control character that a terminal acts on: the C0 controls but line feed and
// tab, DEL, and the C1 controls.
bool is_terminal_control(std::uint32_t cp);

// Whether `cp` is an invisible formatting character that can reorder or hide the text around it:
// the bidirectional embeddings, overrides and isolates (U+202A–U+202E, U+2066–U+2069) and marks,
// zero-width characters, the line and paragraph separators, invisible operators, the soft hyphen,
// the byte-order mark, interlinear annotation and tag characters.
bool is_invisible_format(std::uint32_t cp);

// Appends "\u{<hex>}" (lower-case hex digits, no leading zeros) for the code point `cp`.
void append_code_point_escape(std::string& out, std::uint32_t cp);

// What append_visible_character did: bytes of the input it took, characters it appended.
struct VisibleStep {
    std::size_t taken;
    std::size_t shown;
};

// Appends the character that starts at text[i] (i < text.size()) as a terminal may show it: a
// terminal control or invisible formatting character as its escape "\u{1b}", a byte that starts
// no well-formed character as U+FFFD, any other character as it is.
VisibleStep append_visible_character(std::string& out, std::string_view text, std::size_t i);

// The string between double quotes, with \", \\, \0, \t, \r, \n and \u{..} escapes for
// characters that cannot be shown as they are.
std::string quoted_string_text(std::string_view utf8);

}  // namespace quib::configuration
