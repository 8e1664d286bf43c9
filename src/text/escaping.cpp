// Escaped and bounded text for messages and terminals.
#include "text/escaping.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "text/invisible.hpp"
#include "text/utf8.hpp"

namespace quib::text {
namespace {

// Code points shown as \u{..}: control characters, the invisible set, and the spaces that look
// like none or like another.
bool needs_unicode_escape(std::uint32_t cp) {
    return cp < 0x20 || text::is_invisible(cp) || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000 || cp == 0xA0 || cp == 0x1680;
}

// Appends `utf8` escaped as a found string is; a double quote is escaped when `in_quotes`.
void append_escaped(std::string& out, std::string_view utf8, bool in_quotes) {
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
            case '"': out += in_quotes ? "\\\"" : "\""; break;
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
}

// Appends `utf8` escaped; of a text of more than message_piece_limit characters, its first and
// last message_piece_limit / 2 characters with "…" between them. Only what is shown is read.
void append_piece(std::string& out, std::string_view utf8, bool in_quotes) {
    if (text::byte_length_of_code_points(utf8, message_piece_limit) == utf8.size()) {
        append_escaped(out, utf8, in_quotes);
        return;
    }
    constexpr std::size_t half = message_piece_limit / 2;
    const std::size_t head = text::byte_length_of_code_points(utf8, half);
    const std::size_t tail = std::max(head, text::start_of_last_code_points(utf8, half));
    append_escaped(out, utf8.substr(0, head), in_quotes);
    out += "\u2026";
    append_escaped(out, utf8.substr(tail), in_quotes);
}

}  // namespace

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
    const char32_t cp = decoded.code_point;
    if (text::is_invisible(cp) && cp != '\n' && cp != '\t') {
        const std::size_t before = out.size();
        append_code_point_escape(out, cp);
        return {decoded.length, out.size() - before};  // the escape is ASCII
    }
    out.append(text, i, decoded.length);
    return {decoded.length, 1};
}

std::string quoted_string_text(std::string_view utf8) {
    std::string out;
    out.reserve(std::min(utf8.size(), 4 * message_piece_limit) + 2);
    out += '"';
    append_piece(out, utf8, true);
    out += '"';
    return out;
}

std::string message_text(std::string_view utf8) {
    std::string out;
    append_piece(out, utf8, false);
    return out;
}

}  // namespace quib::text
