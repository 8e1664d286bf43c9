// Compact JSON text of field values, with the summary's number format.
#include "summary/cell_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "text/escaping.hpp"
#include "text/float_digits.hpp"

namespace quib::summary {

// This escapes the same way as the section version: unescaped runs are copied whole, and bytes of
// 0x80 and above are unchanged.
void append_quoted(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, plain_from, i - plain_from);
        plain_from = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
    }
    out.append(text, plain_from);
    out += '"';
}

// This uses the layout of section::append_float_text, but takes its digits from
// text::shortest_digits and writes into the caller's buffer. The longest plain form, a sign plus
// "0.", four zeros and 17 digits, fits well within json_number_room.
char* write_float_text(char* at, double value) {
    if (!std::isfinite(value)) return std::copy_n("null", 4, at);
    const text::FloatDigits split = text::shortest_digits(value);
    if (split.negative) *at++ = '-';
    const char* const digits = split.digits;
    const std::size_t count = split.count;
    const int exponent = split.exponent;

    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            at = std::copy_n("0.", 2, at);
            // -exponent-1 zeros are written, so exponent -3 gives "0.00" before the digits.
            at = std::fill_n(at, -exponent - 1, '0');
            return std::copy_n(digits, count, at);
        }
        const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
        if (count <= integer_digits) {
            at = std::copy_n(digits, count, at);
            at = std::fill_n(at, integer_digits - count, '0');
            return std::copy_n(".0", 2, at);
        }
        at = std::copy_n(digits, integer_digits, at);
        *at++ = '.';
        return std::copy_n(digits + integer_digits, count - integer_digits, at);
    }
    *at++ = digits[0];
    if (count > 1) {
        *at++ = '.';
        at = std::copy_n(digits + 1, count - 1, at);
    }
    at = std::copy_n(exponent < 0 ? "e-" : "e+", 2, at);
    // A double's decimal exponent has at most three digits, so four characters of room are enough.
    return std::to_chars(at, at + 4, std::abs(exponent)).ptr;
}

void append_float_text(std::string& out, double value) {
    // The text is built on the stack and appended in a single call.
    char buffer[json_number_room];
    append_written(out, buffer, write_float_text(buffer, value));
}

std::string visible_text(std::string text) {
    // Most texts have nothing to escape: find the first byte that might need it.
    const auto needs_look = [](unsigned char c) { return c < 0x20 || c >= 0x7F; };
    std::size_t i = 0;
    while (i < text.size() && (!needs_look(static_cast<unsigned char>(text[i])) || text[i] == '\n' || text[i] == '\t')) ++i;
    if (i == text.size()) return text;

    std::string out(text, 0, i);
    out.reserve(text.size() + 16);
    while (i < text.size()) i += text::append_visible_character(out, text, i).taken;
    return out;
}

// A text value appears as a quoted JSON string.
void append_json_text(std::string& out, std::string_view value) { append_quoted(out, value); }

void append_json_text(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace quib::summary
