// read_number: one pass over a number's text under one set of rules (sign, special values,
// prefixed integers, then decimal digits with single underscores between them, no leading zero,
// an optional fraction and exponent), then the value.
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "text/escaping.hpp"
#include "toml/characters.hpp"
#include "toml/scalars.hpp"

namespace quib::toml {
namespace {

using chars::digit_value;
using chars::is_digit;
using chars::is_number_char;

// Whether a number's word ends at `i` (just past something read): at the end of the text, at a
// character no number has, or at a sign that does not follow an exponent mark.
bool ends_word(std::string_view text, std::size_t i) {
    if (i >= text.size() || !is_number_char(static_cast<unsigned char>(text[i]))) return true;
    return (text[i] == '+' || text[i] == '-') && text[i - 1] != 'e' && text[i - 1] != 'E';
}

// The word a message about the number at `begin` quotes: as far as ends_word allows.
std::string_view word_at(std::string_view text, std::size_t begin) {
    std::size_t end = begin + 1;
    while (!ends_word(text, end)) ++end;
    return text.substr(begin, end - begin);
}

std::unexpected<ParseError> invalid_number(std::string_view text, std::size_t begin, std::string_view why = {}) {
    const std::string_view word = word_at(text, begin);
    return std::unexpected(ParseError{"invalid number `" + text::message_text(word) + "`" + (why.empty() ? "" : ": ") +
                                          std::string(why),
                                      {begin, begin + word.size()}});
}

// Digits with single underscores between them, from `i`: the length taken (0: none). `bad` when an
// underscore is not between two digits (the length then ends before it), `underscores` when one was taken.
std::size_t underscored_digits(std::string_view text, std::size_t i, bool& bad, bool& underscores) {
    const std::size_t start = i;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '_') {
            if (i == start || !is_digit(text[i - 1]) || i + 1 >= text.size() || !is_digit(text[i + 1])) {
                bad = true;
                break;
            }
            underscores = true;
        } else if (!is_digit(c)) {
            break;
        }
        ++i;
    }
    return i - start;
}

// The value of digits in `radix` with single underscores between them. False when the digits break
// those rules; `overflow` when they do not fit 128 bits.
bool radix_value(std::string_view digits, unsigned radix, unsigned __int128& out, bool& overflow) {
    out = 0;
    overflow = false;
    bool digit_before = false;
    constexpr unsigned __int128 max = ~static_cast<unsigned __int128>(0);
    for (const char ch : digits) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '_') {
            if (!digit_before) return false;
            digit_before = false;
            continue;
        }
        const unsigned v = digit_value(c);
        if (v >= radix) return false;
        if (out > (max - v) / radix) overflow = true;
        out = out * radix + v;
        digit_before = true;
    }
    return digit_before;
}

// An integer literal [begin, end) of any width up to 128 bits: signed 64-bit, else unsigned 64-bit, else wide.
[[gnu::noinline]] std::expected<Scalar, ParseError> integer(std::size_t begin, std::size_t end, bool negative, unsigned __int128 magnitude,
                                          bool overflow) {
    constexpr auto i64_max = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
    constexpr unsigned __int128 i128_min_magnitude = static_cast<unsigned __int128>(1) << 127;
    if (overflow || (negative && magnitude > i128_min_magnitude)) {
        return std::unexpected(ParseError{"integer number overflowed", {begin, end}});
    }
    Scalar out;
    out.end = end;
    if (magnitude <= i64_max || (negative && magnitude == i64_max + 1)) {
        out.kind = NodeKind::Integer;
        const auto low = static_cast<std::uint64_t>(magnitude);
        out.integer = static_cast<std::int64_t>(negative ? 0 - low : low);
    } else if (!negative && magnitude <= std::numeric_limits<std::uint64_t>::max()) {
        out.kind = NodeKind::Unsigned;
        out.unsigned_integer = static_cast<std::uint64_t>(magnitude);
    } else {
        out.kind = NodeKind::WideInteger;
        out.wide = {negative, magnitude};
    }
    return out;
}

// The power of ten of the first significant digit of a decimal float literal (digits, '_', an
// optional fraction and exponent, no sign): 2 for "123.4", -3 for "0.001", 0 for zero. Saturates
// far beyond any double's range.
long long decimal_magnitude(std::string_view literal) {
    constexpr long long cap = 1'000'000'000;
    long long magnitude = 0;
    bool significant = false, fraction = false;
    std::size_t i = 0;
    for (; i < literal.size() && literal[i] != 'e' && literal[i] != 'E'; ++i) {
        const char c = literal[i];
        if (c == '.') {
            fraction = true;
        } else if (c != '_') {
            if (fraction) {
                if (!significant) --magnitude;
                if (c != '0' && !significant) significant = true;
            } else if (significant || c != '0') {
                if (significant) ++magnitude;
                significant = true;
            }
        }
    }
    if (!significant) return 0;
    if (i < literal.size()) {
        ++i;
        const bool negative = i < literal.size() && literal[i] == '-';
        if (i < literal.size() && (literal[i] == '-' || literal[i] == '+')) ++i;
        long long exponent = 0;
        for (; i < literal.size(); ++i) {
            if (literal[i] != '_' && exponent < cap) exponent = exponent * 10 + (literal[i] - '0');
        }
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude;
}

// from_chars on [first, last) with its underscores left out: whether it took all of it, and its error.
[[gnu::noinline]] std::errc from_chars_without_underscores(const char* first, const char* last, double& value, bool& whole) {
    std::array<char, 64> small;
    std::string large;
    char* out = small.data();
    if (static_cast<std::size_t>(last - first) > small.size()) {
        large.resize(static_cast<std::size_t>(last - first));
        out = large.data();
    }
    char* o = out;
    for (const char* q = first; q != last; ++q) {
        if (*q != '_') *o++ = *q;
    }
    const auto [ptr, ec] = std::from_chars(out, o, value);
    whole = ptr == o;
    return ec;
}

// A decimal float literal [begin, end), `digits` where it starts after its sign.
std::expected<Scalar, ParseError> floating(std::string_view text, std::size_t begin, std::size_t digits, std::size_t end,
                                           bool negative, bool underscores) {
    // from_chars rounds exactly; it takes neither '+' nor '_'.
    const char* first = text.data() + (text[begin] == '+' ? begin + 1 : begin);
    const char* last = text.data() + end;
    Scalar out;
    out.kind = NodeKind::Float;
    out.end = end;
    out.floating = 0;
    std::errc ec;
    bool whole;
    if (underscores) {
        ec = from_chars_without_underscores(first, last, out.floating, whole);
    } else {
        const auto result = std::from_chars(first, last, out.floating);
        ec = result.ec;
        whole = result.ptr == last;
    }
    if (ec == std::errc::result_out_of_range) {
        // Out of range either way: too large is an error, too small rounds to zero.
        if (decimal_magnitude(text.substr(digits, end - digits)) >= 0) {
            return std::unexpected(ParseError{"floating-point number overflowed", {begin, end}});
        }
        out.floating = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || !whole) {
        return invalid_number(text, begin);
    }
    return out;
}

// inf or nan after an optional sign at `i`, alone in their word; anything else starting with their letters.
[[gnu::noinline]] std::expected<Scalar, ParseError> special(std::string_view text, std::size_t begin, std::size_t i, bool negative) {
    const std::string_view body = text.substr(i, 3);
    if ((body == "inf" || body == "nan") && ends_word(text, i + 3)) {
        Scalar out;
        out.kind = NodeKind::Float;
        out.end = i + 3;
        const double v = body == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
        out.floating = negative ? std::copysign(v, -1.0) : std::copysign(v, 1.0);
        return out;
    }
    if (i == begin) {
        const std::string_view word = word_at(text, begin);
        return std::unexpected(ParseError{"expected a value, found `" + text::message_text(word) + "`", {begin, begin + word.size()}});
    }
    return invalid_number(text, begin);
}

// A hexadecimal, octal or binary integer, its "0x", "0o" or "0b" at `i`.
[[gnu::noinline]] std::expected<Scalar, ParseError> prefixed(std::string_view text, std::size_t begin, std::size_t i) {
    if (i != begin) return invalid_number(text, begin, "a sign is not allowed before a hexadecimal, octal or binary integer");
    const unsigned radix = text[i + 1] == 'x' ? 16 : text[i + 1] == 'o' ? 8 : 2;
    const std::size_t end = begin + word_at(text, begin).size();
    unsigned __int128 value;
    bool overflow;
    if (!radix_value(text.substr(i + 2, end - i - 2), radix, value, overflow)) return invalid_number(text, begin);
    return integer(begin, end, false, value, overflow);
}

}  // namespace

std::expected<Scalar, ParseError> read_number(std::string_view text, std::size_t begin) {
    const std::size_t n = text.size();
    const auto at = [&](std::size_t i) { return i < n ? static_cast<unsigned char>(text[i]) : 0; };
    std::size_t i = begin;
    const bool negative = at(i) == '-';
    if (negative || at(i) == '+') ++i;
    const unsigned char c = at(i);
    if (c == 'i' || c == 'n') return special(text, begin, i, negative);
    if (c == '0' && (at(i + 1) == 'x' || at(i + 1) == 'o' || at(i + 1) == 'b')) return prefixed(text, begin, i);

    // The integer part: up to 19 plain digits add up in 64 bits; more, or underscores, go the long way.
    std::uint64_t small = 0;
    std::size_t j = i;
    while (j < n && j - i < 19 && is_digit(text[j])) small = small * 10 + static_cast<unsigned>(text[j++] - '0');
    // Digits alone, their word ended (a '.' is looked for first: floats go on from there): the rules
    // below would come to the same integer.
    if (const unsigned char next = at(j); next != '.' && !is_number_char(next) && j > i && (c != '0' || j - i == 1) &&
        small <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        Scalar out;
        out.kind = NodeKind::Integer;
        out.end = j;
        out.integer = negative ? -static_cast<std::int64_t>(small) : static_cast<std::int64_t>(small);
        return out;
    }
    bool bad = false, underscores = false;
    const bool long_digits = is_digit(at(j)) || at(j) == '_';
    if (long_digits) j = i + underscored_digits(text, i, bad, underscores);
    if (j == i || bad) return invalid_number(text, begin);
    if (c == '0' && j - i > 1) return invalid_number(text, begin, "leading zeros are not allowed");
    // Plain digits from `k`, then the long way when an underscore follows them: where they end.
    const auto digits_from = [&](std::size_t k) {
        const std::size_t start = k;
        while (k < n && is_digit(text[k])) ++k;
        return at(k) == '_' ? start + underscored_digits(text, start, bad, underscores) : k;
    };
    bool is_float = false;
    if (at(j) == '.') {
        const std::size_t end = digits_from(j + 1);
        if (end == j + 1 || bad) return invalid_number(text, begin, "expected digits after the decimal point");
        j = end;
        is_float = true;
    }
    if (at(j) == 'e' || at(j) == 'E') {
        ++j;
        if (at(j) == '+' || at(j) == '-') ++j;
        const std::size_t end = digits_from(j);
        if (end == j || bad) return invalid_number(text, begin, "expected digits in the exponent");
        j = end;
        is_float = true;
    }
    if (!ends_word(text, j)) return invalid_number(text, begin);
    if (is_float) return floating(text, begin, i, j, negative, underscores);
    // The common case: at most 19 digits, within a signed 64-bit integer.
    if (!long_digits && small <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        Scalar out;
        out.kind = NodeKind::Integer;
        out.end = j;
        out.integer = negative ? -static_cast<std::int64_t>(small) : static_cast<std::int64_t>(small);
        return out;
    }
    unsigned __int128 value = small;
    bool overflow = false;
    if (long_digits) radix_value(text.substr(i, j - i), 10, value, overflow);
    return integer(begin, j, negative, value, overflow);
}

}  // namespace quib::toml
