// read_date_time: dates with their month lengths and leap years, times with optional seconds and
// fraction, and offsets, checked digit by digit.
#include <algorithm>
#include <string>

#include "text/escaping.hpp"
#include "toml/characters.hpp"
#include "toml/scalars.hpp"

namespace quib::toml {
namespace {

using chars::is_digit;
using chars::is_number_char;

// Reads t[i] and t[i + 1] as a number from 0 to 99. The bounds check comes before either byte is
// read, and `out` is left untouched on failure.
bool two_digits(std::string_view t, std::size_t i, unsigned& out) {
    if (i + 2 > t.size() || !is_digit(t[i]) || !is_digit(t[i + 1])) return false;
    out = static_cast<unsigned>((t[i] - '0') * 10 + (t[i + 1] - '0'));
    return true;
}

}  // namespace

// The form is chosen by the fifth character: a '-' at begin + 4 means a date ("1979-05-27"),
// anything else a time alone ("07:32:00"). On success the Scalar holds the kind and `end`, the
// offset just past the date-time.
std::expected<Scalar, ParseError> read_date_time(std::string_view text, std::size_t begin) {
    const char* const s = text.data();
    const std::size_t n = text.size();
    std::size_t i = begin;
    // The message quotes the word up to the first character that no date-time has, at least to `end`.
    const auto invalid = [&](std::size_t end) {
        // `end` can lie before the point the scan has reached, so the quoted word is never cut
        // short of `i`.
        std::size_t e = std::max(end, i);
        while (e < n && (is_number_char(static_cast<unsigned char>(s[e])) || s[e] == ':')) ++e;
        // The bad character that ends the text shown is shown whole.
        while (e < n && (static_cast<unsigned char>(s[e]) & 0xC0) == 0x80) ++e;
        return std::unexpected(ParseError{"invalid date-time `" + text::message_text(text.substr(begin, e - begin)) + "`", {begin, e}});
    };
    bool has_date = false, has_time = false, has_offset = false;
    if (i + 4 < n && s[i + 4] == '-') {
        unsigned y1, y2, month, day;
        if (!two_digits(text, i, y1) || !two_digits(text, i + 2, y2) || !two_digits(text, i + 5, month) ||
            i + 7 >= n || s[i + 7] != '-' || !two_digits(text, i + 8, day)) {
            return invalid(i + 1);
        }
        // Four digits are read as two pairs, so "2024" gives 20 * 100 + 24.
        const unsigned year = y1 * 100 + y2;
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // February gains one day in a leap year: 2024-02-29 passes (28 + 1), 2023-02-29 and
        // 1900-02-29 fail, and 2000-02-29 passes.
        if (month < 1 || month > 12 || day < 1 || day > days[month - 1] + (month == 2 && leap)) return invalid(i + 10);
        i += 10;
        has_date = true;
        if (i < n && (s[i] == 'T' || s[i] == 't')) {
            ++i;
            has_time = true;
        } else if (i + 3 < n && s[i] == ' ' && is_digit(s[i + 1]) && is_digit(s[i + 2]) && s[i + 3] == ':') {
            ++i;
            has_time = true;
        }
    } else {
        has_time = true;
    }
    if (has_time) {
        unsigned hour, minute, second = 0;
        if (!two_digits(text, i, hour) || i + 2 >= n || s[i + 2] != ':' || !two_digits(text, i + 3, minute)) {
            return invalid(i + 1);
        }
        i += 5;
        // Seconds are optional, and a fraction may only follow them. The fraction takes any number
        // of digits.
        if (i < n && s[i] == ':') {
            if (!two_digits(text, i + 1, second)) return invalid(i + 1);
            i += 3;
            if (i < n && s[i] == '.') {
                const std::size_t digits = i + 1;
                ++i;
                while (i < n && is_digit(s[i])) ++i;
                // A '.' with no digit after it, as in "12:00:00.", is rejected.
                if (i == digits) return invalid(i);
            }
        }
        // Ranges are checked only after the whole time is read, so the message quotes all of it. A
        // second of 60 is allowed for a leap second.
        if (hour > 23 || minute > 59 || second > 60) return invalid(i);
        // Offsets are read only after a date. In a bare time such as "07:32Z" the 'Z' is left
        // unread and then rejected by the trailing-character check below.
        if (has_date && i < n && (s[i] == 'Z' || s[i] == 'z')) {
            ++i;
            has_offset = true;
        } else if (has_date && i < n && (s[i] == '+' || s[i] == '-')) {
            unsigned oh, om;
            if (!two_digits(text, i + 1, oh) || i + 3 >= n || s[i + 3] != ':' || !two_digits(text, i + 4, om) ||
                oh > 23 || om > 59) {
                return invalid(i + 1);
            }
            i += 6;
            has_offset = true;
        }
    }
    // A number character or ':' right after a valid prefix means the word goes on, as in
    // "1979-05-27x", so the whole word is rejected.
    if (i < n && (is_number_char(static_cast<unsigned char>(s[i])) || s[i] == ':')) return invalid(i);
    Scalar out;
    // No date gives LocalTime, a date without a time gives LocalDate, and a date and time give
    // OffsetDateTime or LocalDateTime depending on the offset.
    out.kind = !has_date     ? NodeKind::LocalTime
               : !has_time   ? NodeKind::LocalDate
               : has_offset  ? NodeKind::OffsetDateTime
                             : NodeKind::LocalDateTime;
    out.end = i;
    return out;
}

}  // namespace quib::toml
