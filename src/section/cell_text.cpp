// Compact JSON text with the summary's number format, and kind-exact deep equality.
#include "section/cell_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "configuration/found_words.hpp"
#include "configuration/utf8.hpp"

namespace quib::section {
namespace {

// Twenty-four bytes hold any 64-bit integer: at most 20 digits, or a sign and 19 digits for the
// signed minimum. to_chars writes no terminator, so exactly [buffer, r.ptr) is appended.
template <class Int>
void append_integer(std::string& out, Int value) {
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, r.ptr);
}

// Runs of bytes that need no escape are copied in one append each, from plain_from up to the
// escaped byte. Bytes of 0x80 and above pass unchanged, so multi-byte UTF-8 stays intact. For
// example, a"b becomes "a\"b".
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
    // This appends the tail after the last escaped byte. With nothing escaped, plain_from is still
    // 0 and the whole text goes out here.
    out.append(text, plain_from);
    out += '"';
}

bool is_integer(const Json& value) { return value.is_number_integer(); }

// std::cmp_equal compares signed and unsigned storage by mathematical value. Signed 5 equals
// unsigned 5, but signed -1 never equals unsigned 18446744073709551615, which a plain conversion
// would make equal.
bool integers_equal(const Json& a, const Json& b) {
    if (a.is_number_unsigned()) {
        const auto x = a.get_ref<const Json::number_unsigned_t&>();
        return b.is_number_unsigned() ? x == b.get_ref<const Json::number_unsigned_t&>()
                                      : std::cmp_equal(x, b.get_ref<const Json::number_integer_t&>());
    }
    const auto x = a.get_ref<const Json::number_integer_t&>();
    return b.is_number_unsigned() ? std::cmp_equal(x, b.get_ref<const Json::number_unsigned_t&>())
                                  : x == b.get_ref<const Json::number_integer_t&>();
}

}  // namespace

void append_float_text(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Shortest round-trip digits in scientific form: "-d.ddde+xx".
    char buffer[32];
    // Scientific format without a precision gives the shortest digits that read back as the same
    // double. For example, 123.5 becomes "1.235e+02" and 0.0025 becomes "2.5e-03".
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(r.ptr - buffer));
    const std::size_t e_at = sci.find('e');
    std::string_view mantissa = sci.substr(0, e_at);
    int exponent = 0;
    // The '+' is stepped over because from_chars for integers does not accept a leading plus,
    // while '-' is parsed. "1.235e+02" gives exponent 2.
    std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+'), sci.data() + sci.size(), exponent);

    // The sign is written before any digits. So -0.0, which to_chars writes as "-0e+00", comes out
    // as "-0.0".
    if (!mantissa.empty() && mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    // The significant digits without the point.
    char digits[24];
    // The shortest round-trip form of a double has at most 17 significant digits, which fits in
    // 24.
    std::size_t count = 0;
    for (const char c : mantissa) {
        if (c != '.') digits[count++] = c;
    }

    // An exponent from -5 to 15 means 1e-5 <= |v| < 1e16, which is written in plain notation.
    // Anything outside that range drops to the exponent form below.
    if (exponent >= -5 && exponent <= 15) {
        // For a negative exponent, -exponent-1 zeros follow "0.". Exponent -5 with digits "1"
        // gives "0.00001", and exponent -3 with "25" gives "0.0025".
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out.append(digits, count);
            return;
        }
        // This is the number of digits before the point. For 1.235e+02 it is 3, so with count 4
        // the output is "123.5". For 1.5e+03 the digits "15" are padded to "1500.0". For 1e+00 the
        // output is "1.0".
        const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
        if (count <= integer_digits) {
            out.append(digits, count);
            out.append(integer_digits - count, '0');
            out += ".0";
        } else {
            out.append(digits, integer_digits);
            out += '.';
            out.append(digits + integer_digits, count - integer_digits);
        }
        return;
    }
    // The exponent form writes the exponent without the leading zero that to_chars uses. 2.5e-07
    // becomes "2.5e-7", and 1e+16 stays "1e+16".
    out += digits[0];
    if (count > 1) {
        out += '.';
        out.append(digits + 1, count - 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    append_integer(out, std::abs(exponent));
}

// Arrays and objects recurse once per element. Object members are written in the object's own
// iteration order.
void append_json_text(std::string& out, const Json& value) {
    switch (value.type()) {
        // The library's discarded marker is written as null, like null itself.
        case Json::value_t::null:
        case Json::value_t::discarded:
            out += "null";
            return;
        case Json::value_t::boolean:
            out += value.get_ref<const Json::boolean_t&>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            append_integer(out, value.get_ref<const Json::number_integer_t&>());
            return;
        case Json::value_t::number_unsigned:
            append_integer(out, value.get_ref<const Json::number_unsigned_t&>());
            return;
        case Json::value_t::number_float:
            append_float_text(out, value.get_ref<const Json::number_float_t&>());
            return;
        case Json::value_t::string:
            append_quoted(out, value.get_ref<const Json::string_t&>());
            return;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const Json& element : value.get_ref<const Json::array_t&>()) {
                if (!first) out += ',';
                first = false;
                append_json_text(out, element);
            }
            out += ']';
            return;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
                if (!first) out += ',';
                first = false;
                append_quoted(out, name);
                out += ':';
                append_json_text(out, member);
            }
            out += '}';
            return;
        }
        case Json::value_t::binary: {
            // Never part of a record's JSON form; written as an array of byte values.
            out += '[';
            bool first = true;
            for (const std::uint8_t byte : value.get_ref<const Json::binary_t&>()) {
                if (!first) out += ',';
                first = false;
                append_integer(out, byte);
            }
            out += ']';
            return;
        }
    }
}

// This is a fast scan, and when it reaches the end the argument is returned as it came in. Any
// byte of 0x7F or above forces the slower path, even in well-formed text, because such a byte may
// start DEL, a C1 control or a format character.
std::string visible_text(std::string text) {
    // Most texts have nothing to escape: find the first byte that might need it.
    const auto needs_look = [](unsigned char c) { return c < 0x20 || c >= 0x7F; };
    std::size_t i = 0;
    while (i < text.size() && (!needs_look(static_cast<unsigned char>(text[i])) || text[i] == '\n' || text[i] == '\t')) ++i;
    if (i == text.size()) return text;

    // The prefix already checked is copied. The rest is decoded one code point at a time.
    std::string out(text, 0, i);
    out.reserve(text.size() + 16);
    while (i < text.size()) {
        const configuration::DecodedCodePoint decoded = configuration::decode_code_point(text, i);
        // A zero length is taken as malformed input. Only that one byte is replaced by U+FFFD
        // (bytes EF BF BD), and decoding resumes at the next byte.
        if (decoded.length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        const std::uint32_t cp = decoded.code_point;
        if (configuration::is_terminal_control(cp) || configuration::is_invisible_format(cp)) {
            configuration::append_code_point_escape(out, cp);
        } else {
            // A character that needs no escape is copied as its original bytes.
            out.append(text, i, decoded.length);
        }
        i += decoded.length;
    }
    return out;
}

// Strings are shown without quotes. Other values pass through JSON text first, which already
// escapes control bytes below 0x20 inside strings. visible_text then catches DEL, the C1 controls
// and format characters.
std::string cell_text(const Json& value) {
    if (value.is_string()) return visible_text(value.get_ref<const Json::string_t&>());
    std::string out;
    append_json_text(out, value);
    return visible_text(std::move(out));
}

bool json_equal(const Json& a, const Json& b) {
    // Integers are handled first so that an integer and a float are never equal. Signed versus
    // unsigned storage of the same number still counts as equal, so 3 and 3.0 give false, while
    // signed 3 and unsigned 3 give true.
    if (is_integer(a) || is_integer(b)) return is_integer(a) && is_integer(b) && integers_equal(a, b);
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Json::value_t::null:
            return true;
        case Json::value_t::number_float:
            // Floats compare with ==, so 0.0 equals -0.0 and NaN never equals itself.
            return a.get_ref<const Json::number_float_t&>() == b.get_ref<const Json::number_float_t&>();
        case Json::value_t::array: {
            const auto& x = a.get_ref<const Json::array_t&>();
            const auto& y = b.get_ref<const Json::array_t&>();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!json_equal(x[i], y[i])) return false;
            }
            return true;
        }
        case Json::value_t::object: {
            const auto& x = a.get_ref<const Json::object_t&>();
            const auto& y = b.get_ref<const Json::object_t&>();
            if (x.size() != y.size()) return false;
            // With equal sizes, both objects are walked in step. Each position must hold the same
            // key and a json_equal value.
            for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
                if (i->first != j->first || !json_equal(i->second, j->second)) return false;
            }
            return true;
        }
        case Json::value_t::discarded:
            // A discarded value is unequal to everything, including another discarded value.
            return false;
        default:  // boolean, string, binary
            // Booleans, strings and binary values fall back to the library's ==.
            return a == b;
    }
}

}  // namespace quib::section
