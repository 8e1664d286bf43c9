// Number texts used in "invalid type" and "invalid value" messages.
#include "configuration/found_value_text.hpp"

#include <cmath>

#include "text/float_digits.hpp"

namespace quib::configuration {

std::string plain_float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    const text::FloatDigits split = text::shortest_digits(value);
    std::string out = split.negative ? "-" : "";
    const std::string_view digits = split.view();
    // The shortest digits that read back, placed around the decimal point; digits[0] is worth
    // 10^exponent.
    const long point = 1L + split.exponent;  // digits before the decimal point
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

}  // namespace quib::configuration
