// Number and string texts used in "invalid type" and "invalid value" messages.
#include "configuration/found_value_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "text/utf8.hpp"

namespace quib::configuration {
namespace {

// Code points shown as \u{..}: control characters, format characters, and the separators that
// would be invisible or break the line.
bool needs_unicode_escape(std::uint32_t cp) {
    return cp < 0x20 || is_terminal_control(cp) || is_invisible_format(cp) || (cp >= 0x2000 && cp <= 0x200A) ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0xA0 || cp == 0x1680;
}

}  // namespace

bool is_terminal_control(std::uint32_t cp) {
    return (cp < 0x20 && cp != '\n' && cp != '\t') || (cp >= 0x7F && cp <= 0x9F);
}

bool is_invisible_format(std::uint32_t cp) {
    return cp == 0xAD || cp == 0x61C || cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
           (cp >= 0xFFF9 && cp <= 0xFFFB) || cp == 0xE0001 || (cp >= 0xE0020 && cp <= 0xE007F);
}

void append_code_point_escape(std::string& out, std::uint32_t cp) {
    char buffer[16];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, cp, 16);
    out += "\\u{";
    out.append(buffer, r.ptr);
    out += '}';
}

VisibleStep append_visible_character(std::string& out, std::string_view text, std::size_t i) {
    const text::DecodedCodePoint decoded = text::decode_code_point(text, i);
    if (!decoded.well_formed) {
        out += "\xEF\xBF\xBD";
        return {decoded.length, 1};
    }
    if (is_terminal_control(decoded.code_point) || is_invisible_format(decoded.code_point)) {
        const std::size_t before = out.size();
        append_code_point_escape(out, decoded.code_point);
        return {decoded.length, out.size() - before};  // the escape is ASCII
    }
    out.append(text, i, decoded.length);
    return {decoded.length, 1};
}

std::string plain_float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The shortest digits that read back, from the scientific form, then placed around the
    // decimal point: the fixed form would give every binary digit of a large value.
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(r.ptr - buffer));
    const std::size_t e = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e);
    int exponent = 0;
    std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+'), scientific.data() + scientific.size(),
                    exponent);
    std::string out;
    if (mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') digits += c;
    }
    // digits[0] is worth 10^exponent.
    const long point = 1L + exponent;  // digits before the decimal point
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

std::string quoted_string_text(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < utf8.size()) {
        // The text comes from a checked file, but stay safe on any bytes.
        const text::DecodedCodePoint decoded = text::decode_code_point(utf8, i);
        if (!decoded.well_formed) {
            out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no character
            ++i;
            continue;
        }
        const std::uint32_t cp = decoded.code_point;
        const std::size_t len = decoded.length;
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\0': out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                if (needs_unicode_escape(cp)) {
                    append_code_point_escape(out, cp);
                } else {
                    out.append(utf8.substr(i, len));
                }
        }
        i += len;
    }
    out += '"';
    return out;
}

}  // namespace quib::configuration
