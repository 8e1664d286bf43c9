// How messages and terminals show text taken from a file: escapes for the characters that cannot
// be shown as they are, and a bound on how much of a long text is quoted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quib::text {

// Appends "\u{<hex>}" (lower-case hex digits, no leading zeros) for the code point `cp`.
void append_code_point_escape(std::string& out, std::uint32_t cp);

// What append_visible_character did: bytes of the input it took, characters it appended.
struct VisibleStep {
    std::size_t taken;
    std::size_t shown;
};

// Appends the character that starts at text[i] (i < text.size()) as a terminal may show it: a
// character of the invisible set (is_invisible) but line feed and tab as its escape
// "\u{1b}", a byte that starts no well-formed character as U+FFFD, any other character as it is.
VisibleStep append_visible_character(std::string& out, std::string_view text, std::size_t i);

// The most characters of file text that a message quotes whole (a found string, a word): of a
// longer text it shows the first and the last message_piece_limit / 2 characters with "…"
// between them, so that a message stays small whatever the file.
inline constexpr std::size_t message_piece_limit = 1024;

// The string between double quotes, with \", \\, \0, \t, \r, \n and \u{..} escapes for
// characters that cannot be shown as they are (the invisible set, is_invisible, and the
// spaces that look like none or like another); cut as message_piece_limit says.
std::string quoted_string_text(std::string_view utf8);

// A piece of file text as a message shows it between backticks: escaped as quoted_string_text
// escapes (so the message stays one line and shows what it quotes), without the quotes, a double
// quote as it is; cut as message_piece_limit says.
std::string message_text(std::string_view utf8);

}  // namespace quib::text
