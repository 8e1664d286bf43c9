// shortest_digits: the shortest round-trip digits of the scientific form, taken apart.
#include "text/float_digits.hpp"

#include <charconv>
#include <system_error>

namespace quib::text {

FloatDigits shortest_digits(double value) {
    // The scientific form gives the shortest digits that read back, "-d.ddde+xx"; the fixed form
    // would give every binary digit of a large value.
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(r.ptr - buffer));
    const std::size_t e = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e);
    FloatDigits split;
    std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+'), scientific.data() + scientific.size(),
                    split.exponent);
    if (mantissa.front() == '-') {
        split.negative = true;
        mantissa.remove_prefix(1);
    }
    for (const char c : mantissa) {
        if (c != '.') split.digits[split.count++] = c;
    }
    return split;
}

}  // namespace quib::text
