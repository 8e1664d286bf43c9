// The words with which a type mismatch names the value that was found.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quib::configuration {

// Plain decimal notation, never an exponent, fewest digits that read back to the same double,
// ".0" when there is no decimal point; inf, -inf and NaN for the non-finite values.
std::string plain_float_text(double value);

// Appends "\u{<hex>}" (lower-case hex digits, no leading zeros) for the code point `cp`.
void append_code_point_escape(std::string& out, std::uint32_t cp);

// The string between double quotes, with \", \\, \0, \t, \r, \n and \u{..} escapes for
// characters that cannot be shown as they are.
std::string quoted_string_text(std::string_view utf8);

}  // namespace quib::configuration
