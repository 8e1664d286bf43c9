// The one UTF-8 decoder, and the checks and code-point arithmetic built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quib::text {

struct DecodedCodePoint {
    char32_t code_point;  // U+FFFD for a byte that starts no well-formed sequence
    std::size_t length;   // bytes taken: 1 to 4; always 1 when not well formed
    bool well_formed;
};

// The code point that starts at bytes[i] (i < bytes.size()). A byte that does not begin a
// well-formed sequence (a stray continuation byte, an overlong or surrogate form, a sequence cut
// short) decodes alone, so every byte of any string is taken exactly once.
inline DecodedCodePoint decode_code_point(std::string_view bytes, std::size_t i) noexcept {
    constexpr DecodedCodePoint malformed{0xFFFD, 1, false};
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) return {c, 1, true};
    std::size_t len;
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return malformed;
    }
    if (len > bytes.size() - i) return malformed;
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(bytes[i + k]);
        if ((cc & 0xC0) != 0x80) return malformed;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
        return malformed;
    }
    return {cp, len, true};
}

bool is_valid_utf8(std::string_view bytes) noexcept;

// Number of code points; a byte that forms no well-formed sequence counts as one, so every byte
// string has a definite length.
std::size_t count_code_points(std::string_view utf8) noexcept;

// Byte length of the first `count` code points (all of the text if it is shorter), counted as
// count_code_points counts them.
std::size_t byte_length_of_code_points(std::string_view utf8, std::size_t count) noexcept;

// Byte offset at which the last `count` code points of `utf8` start (0 if it is shorter): a step
// back takes a byte and the continuation bytes before it, at most four bytes in all. On well-formed
// text this is where count_code_points would count `count` from the end; on other bytes it is
// some offset, no later than that.
std::size_t start_of_last_code_points(std::string_view utf8, std::size_t count) noexcept;

// The length of `bytes` without a character cut short at its end: when the last one to three
// bytes are the start of a sequence that needs more bytes than follow its lead byte, the length
// up to that lead byte, else the whole length. Cutting there splits no character, and decoding
// the parts one after the other (bytes that form no sequence replaced) gives what decoding the
// whole gives, since a lead byte ends whatever came before it.
std::size_t whole_characters_length(std::string_view bytes) noexcept;

// Appends the UTF-8 form of `cp` (a Unicode scalar value) to `out`.
void append_utf8(std::string& out, char32_t cp);

}  // namespace quib::text
