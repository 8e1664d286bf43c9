// The texts of the Value and Default cells of the summary, made straight from the field values,
// and the equality that decides whether a key was set by the user.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "configuration/field_type.hpp"
#include "configuration/packed_list.hpp"

namespace quib::summary {

// Appends the shortest digits that read back as `value`: plain notation when 1e-5 <= |v| < 1e16
// ("1.0", "0.00001", "123.5"), otherwise "<d>[.<ddd>]e<sign><exponent>" ("1e+16", "2.5e-7").
// Zero is "0.0" or "-0.0"; non-finite values, which JSON cannot hold, are "null".
void append_float_text(std::string& out, double value);

// The same texts written at `at`, which has room for json_number_room characters; each returns
// the end of what it wrote. A number's text is made whole and then appended in one piece.
inline constexpr std::size_t json_number_room = 48;
char* write_float_text(char* at, double value);
// A value of a number field, widened to double.
template <configuration::NumberField Number>
char* write_json_number(char* at, Number value) {
    return write_float_text(at, static_cast<double>(value));
}
template <configuration::IntegerField Int>
char* write_json_number(char* at, Int value) {
    return std::to_chars(at, at + json_number_room, value).ptr;
}
// Appends [from, to) by pointer and count, which every C++ library copies at once (an iterator
// pair goes through a generic template in some).
inline void append_written(std::string& out, const char* from, const char* to) {
    out.append(from, static_cast<std::size_t>(to - from));
}

// Appends `text` as a JSON string: quoted, with \" \\ \b \f \n \r \t and \u00xx escapes for the
// other control characters (everything else unchanged).
void append_quoted(std::string& out, std::string_view text);

// Appends the compact JSON text of a field value: no blanks, texts quoted, booleans and
// integers as such, 32-bit floats widened to double (append_float_text), lists in brackets and
// an empty optional as null.
void append_json_text(std::string& out, std::string_view value);
void append_json_text(std::string& out, bool value);
template <configuration::NumericField T>
void append_json_text(std::string& out, T value) {
    char buffer[json_number_room];
    append_written(out, buffer, write_json_number(buffer, value));
}
template <class T>
void append_json_text(std::string& out, const std::optional<T>& value);
template <class T>
void append_json_text(std::string& out, std::span<const T> values);
template <class Element>
void append_json_text(std::string& out, const configuration::PackedList<Element>& items);

// The items of a list in brackets, separated by commas.
template <class List>
void append_json_items(std::string& out, const List& items) {
    out += '[';
    bool first = true;
    for (const auto& item : items) {
        using Item = std::remove_cvref_t<decltype(item)>;
        if constexpr (configuration::NumericField<Item>) {
            // The separator and the number in one append.
            char buffer[1 + json_number_room];
            buffer[0] = ',';
            char* end = write_json_number(buffer + 1, item);
            append_written(out, first ? buffer + 1 : buffer, end);
        } else {
            if (!first) out += ',';
            append_json_text(out, item);
        }
        first = false;
    }
    out += ']';
}
template <class T>
void append_json_text(std::string& out, const std::vector<T>& values) {
    if constexpr (std::is_same_v<T, float>) {
        // Room for the usual float text, so that a long list does not grow the text many times.
        const std::size_t needed = out.size() + 2 + values.size() * 12;
        if (needed > out.capacity()) out.reserve(std::max(needed, 2 * out.capacity()));
    }
    append_json_items(out, values);
}
template <class T>
void append_json_text(std::string& out, std::span<const T> values) {
    append_json_items(out, values);
}
template <class Element>
void append_json_text(std::string& out, const configuration::PackedList<Element>& items) {
    append_json_items(out, items);
}
template <class T>
void append_json_text(std::string& out, const std::optional<T>& value) {
    if (value) {
        append_json_text(out, *value);
    } else {
        out += "null";
    }
}

// `text` with every character of the invisible set but line feed and tab (text::is_invisible:
// the control characters, carriage return included; format characters such as bidirectional
// overrides and isolates, zero-width characters and tags; the line and paragraph separators;
// the default-ignorable fillers and variation selectors) replaced by its escape "\u{1b}",
// "\u{202e}": a value can neither send the terminal a command nor reorder or hide what the
// summary shows. Bytes that are not well-formed UTF-8 become U+FFFD. Everything else is unchanged.
std::string visible_text(std::string text);

// A text as it is; any other value as compact JSON text. Either way, the invisible characters
// other than line feed and tab are then shown escaped (see visible_text).
inline std::string cell_text(const std::string& value) { return visible_text(value); }
inline std::string cell_text(const std::optional<std::string>& value) {
    return value ? visible_text(*value) : std::string("null");
}
template <class T>
std::string cell_text(const T& value) {
    std::string out;
    append_json_text(out, value);
    return visible_text(std::move(out));
}

// Equality of the JSON forms of two values of one field: a float that is not finite has the
// form null, so any two of them are equal, and -0.0 equals 0.0.
inline bool same_value(float a, float b) { return a == b || (!std::isfinite(a) && !std::isfinite(b)); }
template <class T>
bool same_value(const T& a, const T& b);
template <class T>
bool same_value(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_value(a[i], b[i])) return false;
    }
    return true;
}
template <class T>
bool same_value(const std::optional<T>& a, const std::optional<T>& b) {
    return a.has_value() == b.has_value() && (!a || same_value(*a, *b));
}
template <class T>
bool same_value(const T& a, const T& b) {
    return a == b;
}

}  // namespace quib::summary
