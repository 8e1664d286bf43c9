// Numbers and date-times: pure functions from the text at a position to a value, or to the error
// the reader reports. Each reads as far as its value goes and says where that is; what follows is
// the caller's to read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "toml/document.hpp"
#include "toml/parse_error.hpp"

namespace quib::toml {

struct Scalar {
    NodeKind kind{};
    std::size_t end = 0;  // just past the literal
    union {
        std::int64_t integer = 0;        // NodeKind::Integer
        std::uint64_t unsigned_integer;  // NodeKind::Unsigned
        double floating;                 // NodeKind::Float; date-times have no value here
        struct {
            bool negative;
            unsigned __int128 magnitude;
        } wide;                          // NodeKind::WideInteger
    };
};

// An integer or float at `begin` (a digit, a sign, or the `i` or `n` of inf and nan). Integers
// take the narrowest of Integer, Unsigned and WideInteger that holds them, up to 128 bits; floats
// round exactly, and too small a float reads as zero of its sign.
std::expected<Scalar, ParseError> read_number(std::string_view text, std::size_t begin);

// Whether the text at `begin` starts as a date or a time does ("1979-", "07:"), rather than as a number.
inline bool starts_date_time(std::string_view text, std::size_t begin) {
    const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    const std::size_t p = begin, n = text.size();
    if (p + 2 >= n || !digit(p)) return false;
    if (text[p + 2] == ':') return digit(p + 1);
    return p + 4 < n && text[p + 4] == '-' && digit(p + 1) && digit(p + 2) && digit(p + 3);
}

// A date, a time, or a date and time with or without an offset, at `begin`: its kind and its end.
std::expected<Scalar, ParseError> read_date_time(std::string_view text, std::size_t begin);

}  // namespace quib::toml
