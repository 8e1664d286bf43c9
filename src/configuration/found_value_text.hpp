// The words with which a type mismatch names a number that was found.
#pragma once

#include <string>
#include <string_view>

namespace quib::configuration {

// Plain decimal notation, never an exponent, fewest digits that read back to the same double,
// ".0" when there is no decimal point; inf, -inf and NaN for the non-finite values.
std::string plain_float_text(double value);

}  // namespace quib::configuration
