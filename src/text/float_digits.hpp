// The shortest decimal digits of a double, from which the summary and the loader's messages each
// place the decimal point in their own way.
#pragma once

#include <cstddef>
#include <string_view>

namespace quib::text {

// A finite double as sign, significant digits and decimal exponent: the value is
// [-]d.ddd × 10^exponent, with the fewest digits that read back to the same double.
struct FloatDigits {
    bool negative = false;
    char digits[24] = {};   // '0' to '9', no point; the first is not '0' unless the value is zero
    std::size_t count = 0;  // how many of `digits` there are, at least one
    int exponent = 0;       // the power of ten that the first digit is worth

    std::string_view view() const { return {digits, count}; }
};

// The digits of a finite `value`; -0.0 is negative, with the single digit 0.
FloatDigits shortest_digits(double value);

}  // namespace quib::text
