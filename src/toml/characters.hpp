// Character classes of the TOML grammar, one table lookup each.
#pragma once

#include <array>
#include <cstdint>

namespace quib::toml::chars {

enum : std::uint8_t { bare_key = 1, number = 2, basic_string = 4, literal_string = 8 };

inline constexpr std::array<std::uint8_t, 256> classes = [] {
    std::array<std::uint8_t, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        const bool bare = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        const bool printable = (c >= 0x20 && c < 0x7f) || c == '\t';
        classes[c] = static_cast<std::uint8_t>((bare ? bare_key | number : 0) | (c == '.' || c == '+' ? number : 0) |
                                               (printable && c != '"' && c != '\\' ? basic_string : 0) |
                                               (printable && c != '\'' ? literal_string : 0));
    }
    return classes;
}();

inline bool is_bare_key_char(unsigned char c) { return classes[c] & bare_key; }
// Letters, digits, '_', '-', '+' and '.': what a number, a date-time or a misspelt word is made of.
inline bool is_number_char(unsigned char c) { return classes[c] & number; }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// The value of a hexadecimal (or lower-radix) digit; 16 for a character that is none.
inline unsigned digit_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 16;
}

}  // namespace quib::toml::chars
