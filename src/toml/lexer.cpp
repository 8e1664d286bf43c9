// The lexer's lines and keys: comments, the end of a line, the segments of a dotted key, and what
// an "expected ..., found ..." message says was found.
#include "toml/lexer.hpp"

#include "text/utf8.hpp"

namespace quib::toml {

// Uppercase hex with leading zeros dropped, but always at least four digits: 0x1F gives "U+001F",
// 0x1F600 gives "U+1F600", and 0x10FFFF gives "U+10FFFF".
std::string code_point_name(char32_t cp) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string name = "U+";
    bool digits = false;
    for (int shift = 20; shift >= 0; shift -= 4) {
        const unsigned d = (cp >> shift) & 15;
        digits = digits || d != 0 || shift < 16;
        if (digits) name += hex[d];
    }
    return name;
}

// Describes the character at p_ for messages. A CR without an LF after it falls through to
// "character U+000D".
std::string Lexer::found() const {
    if (p_ >= n_) return "end of file";
    const unsigned char c = static_cast<unsigned char>(s_[p_]);
    if (c == '\n' || (c == '\r' && p_ + 1 < n_ && s_[p_ + 1] == '\n')) return "end of line";
    if (c == ' ') return "a space";
    if (c >= 0x21 && c < 0x7f) return std::string("`") + static_cast<char>(c) + "`";
    const auto decoded = text::decode_code_point(text_, p_);
    if (!decoded.well_formed) return "a byte that is not UTF-8";
    return "character " + code_point_name(decoded.code_point);
}

bool Lexer::fail_expected(std::string_view expected) {
    // The error span covers the whole character found: one ASCII byte, a decoded sequence's length
    // (1 for a byte that is not UTF-8), both bytes of CR LF, or nothing at end of file.
    std::size_t end = p_ < n_ ? p_ + 1 : p_;
    if (p_ < n_ && static_cast<unsigned char>(s_[p_]) >= 0x80) {
        const auto decoded = text::decode_code_point(text_, p_);
        end = p_ + decoded.length;
    }
    if (p_ + 1 < n_ && s_[p_] == '\r' && s_[p_ + 1] == '\n') end = p_ + 2;
    return fail("expected " + std::string(expected) + ", found " + found(), p_, end);
}

// Steps over one well-formed multi-byte character. A malformed byte fails with a one-byte span.
bool Lexer::non_ascii(std::string_view where) {
    const auto decoded = text::decode_code_point(text_, p_);
    if (!decoded.well_formed) return fail("invalid UTF-8 in " + std::string(where), p_, p_ + 1);
    p_ += decoded.length;
    return true;
}

// Starts on the '#' and stops before the line end without taking it, so the caller still sees that
// line end. Tab is the only control character allowed, and DEL (0x7F) is rejected too. End of file
// ends a comment without error.
bool Lexer::comment() {
    ++p_;
    while (p_ < n_) {
        const unsigned char c = static_cast<unsigned char>(s_[p_]);
        if ((c >= 0x20 && c < 0x7f) || c == '\t') {
            ++p_;
        } else if (c == '\n' || at_newline()) {
            return true;
        } else if (c >= 0x80) {
            if (!non_ascii("a comment")) return false;
        } else {
            return fail("control character " + code_point_name(c) + " in a comment", p_, p_ + 1);
        }
    }
    return true;
}

bool Lexer::skip_blank_lines_and_comments() {
    for (;;) {
        skip_blanks();
        if (p_ >= n_) return true;
        const char c = s_[p_];
        if (c == '\n') {
            ++p_;
        } else if (c == '\r' && p_ + 1 < n_ && s_[p_ + 1] == '\n') {
            p_ += 2;
        } else if (c == '#') {
            if (!comment()) return false;
        } else {
            return true;
        }
    }
}

// Accepts trailing blanks, an optional comment, then a line end or end of file. Anything else is
// reported with what was expected.
bool Lexer::end_of_line(std::string_view after) {
    skip_blanks();
    if (p_ < n_ && s_[p_] == '#' && !comment()) return false;
    if (p_ >= n_) return true;
    if (s_[p_] == '\n') {
        ++p_;
        return true;
    }
    if (at_newline()) {
        p_ += 2;
        return true;
    }
    return fail_expected("end of line after " + std::string(after));
}

// Fills keys_ with the segments of a dotted key, and blanks may surround each dot, so `a . "b"`
// gives two segments. Each segment's end is set before the blanks after it, so its span excludes
// them.
bool Lexer::key() {
    keys_.clear();
    for (;;) {
        Key k{};
        k.begin = static_cast<std::uint32_t>(p_);
        const unsigned char c = peek();
        if (chars::is_bare_key_char(c)) {
            while (p_ < n_ && chars::is_bare_key_char(static_cast<unsigned char>(s_[p_]))) ++p_;
            k.name = {k.begin, static_cast<std::uint32_t>(p_ - k.begin)};
        } else if (c == '"' || c == '\'') {
            if (!string(k.name, false)) return false;
        } else {
            return fail_expected("a key");
        }
        k.end = static_cast<std::uint32_t>(p_);
        keys_.push_back(k);
        skip_blanks();
        if (peek() != '.') return true;
        // After a dot another segment is required, so "a." fails with "expected a key".
        ++p_;
        skip_blanks();
    }
}

}  // namespace quib::toml
