// The lexer's strings: basic and literal, single- and multi-line. A string without escapes (or
// CR LF in a multi-line one) stays where it is in the text; any other is decoded into the pool.
#include <algorithm>

#include "text/escaping.hpp"
#include "text/utf8.hpp"
#include "toml/lexer.hpp"

namespace quib::toml {

bool Lexer::string(StoredText& out, bool allow_multiline) {
    const char quote = s_[p_];
    const bool triple = p_ + 2 < n_ && s_[p_ + 1] == quote && s_[p_ + 2] == quote;
    if (triple && allow_multiline) return quote == '"' ? multiline_basic_string(out) : literal_string(out, true);
    return quote == '"' ? basic_string(out) : literal_string(out, false);
}

// Appends the character of the escape at s_[i] (the backslash) to the pool; i moves past it.
bool Lexer::escape(std::size_t& i) {
    const std::size_t begin = i;
    if (i + 1 >= n_) return fail("unterminated string", begin, n_);
    const char c = s_[i + 1];
    char simple = 0;
    switch (c) {
        case 'b': simple = '\b'; break;
        case 't': simple = '\t'; break;
        case 'n': simple = '\n'; break;
        case 'f': simple = '\f'; break;
        case 'r': simple = '\r'; break;
        case 'e': simple = '\x1b'; break;
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        default: break;
    }
    if (simple) {
        pool_.push_back(simple);
        i += 2;
        return true;
    }
    const std::size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : c == 'U' ? 8 : 0;
    if (digits == 0) {
        const std::size_t end = i + 1 < n_ ? i + 1 + std::max<std::size_t>(1, text::decode_code_point(text_, i + 1).length) : n_;
        return fail("invalid escape sequence `\\" + text::message_text(text_.substr(i + 1, end - i - 1)) + "`", begin, end);
    }
    std::uint32_t cp = 0;
    for (std::size_t k = 0; k < digits; ++k) {
        const std::size_t at = i + 2 + k;
        const unsigned char h = at < n_ ? static_cast<unsigned char>(s_[at]) : 0;
        const unsigned v = chars::digit_value(h);
        if (v >= 16) {
            return fail("expected " + std::to_string(digits) + " hexadecimal digits in the escape sequence `\\" + c + "`", begin,
                        std::min(at + 1, n_));
        }
        cp = cp * 16 + v;
    }
    i += 2 + digits;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return fail("escape sequence `" + std::string(text_.substr(begin, i - begin)) + "` is not a Unicode scalar value", begin, i);
    }
    std::string encoded;
    text::append_utf8(encoded, static_cast<char32_t>(cp));
    pool_.append(encoded.data(), encoded.size());
    return true;
}

// The content of the string being read: a stretch of the text until the first escape (or, in a
// multi-line string, the first CR LF, read as LF), then decoded into the pool.
struct Lexer::Content {
    std::size_t run;  // start of the text not yet copied
    bool pooled = false;
    std::size_t pool_start = 0;
};

void Lexer::to_pool(Content& content) {
    if (!content.pooled) {
        content.pooled = true;
        content.pool_start = pool_.size();
    }
    pool_.append(s_ + content.run, p_ - content.run);
}

void Lexer::finish(Content& content, std::size_t end, StoredText& out) {
    if (content.pooled) {
        pool_.append(s_ + content.run, end - content.run);
        out.offset = static_cast<std::uint32_t>(content.pool_start);
        out.length = static_cast<std::uint32_t>(pool_.size() - content.pool_start) | DocumentBuilder::pooled;
    } else {
        out.offset = static_cast<std::uint32_t>(content.run);
        out.length = static_cast<std::uint32_t>(end - content.run);
    }
}

// At a quote of a multi-line string: Closed when it closes the string (p_ then after it, `end`
// at the content's end). Up to two quotes before the closing three belong to the content.
Lexer::Quotes Lexer::closing_quotes(char quote, std::size_t& end) {
    std::size_t quotes = 0;
    while (p_ + quotes < n_ && s_[p_ + quotes] == quote) ++quotes;
    if (quotes < 3) {
        p_ += quotes;
        return Quotes::Content;
    }
    if (quotes > 5) {
        fail("too many quotes at the end of a multi-line string", p_, p_ + quotes);
        return Quotes::TooMany;
    }
    end = p_ + quotes - 3;
    p_ += quotes;
    return Quotes::Closed;
}

// A character of a string that needs no decoding: true when taken. A CR LF of a multi-line
// string is read as LF.
bool Lexer::plain_string_char(Content& content, bool multiline, std::size_t open) {
    const unsigned char c = static_cast<unsigned char>(s_[p_]);
    if ((c >= 0x20 && c < 0x7f) || c == '\t' || (multiline && c == '\n')) {
        ++p_;
        return true;
    }
    if (c >= 0x80) return non_ascii("a string");
    if (multiline && at_newline()) {
        to_pool(content);
        pool_.push_back('\n');
        p_ += 2;
        content.run = p_;
        return true;
    }
    if (c == '\n' || at_newline()) return fail("unterminated string", open, p_);
    return fail("control character " + code_point_name(c) + " in a string", p_, p_ + 1);
}

bool Lexer::basic_string(StoredText& out) {
    const std::size_t open = p_++;
    Content content{p_};
    while (p_ < n_) {
        if (!skip_plain(chars::basic_string)) break;
        const char c = s_[p_];
        if (c == '"') {
            finish(content, p_, out);
            ++p_;
            return true;
        }
        if (c == '\\') {
            to_pool(content);
            if (!escape(p_)) return false;
            content.run = p_;
        } else if (!plain_string_char(content, false, open)) {
            return false;
        }
    }
    return fail("unterminated string", open, n_);
}

bool Lexer::multiline_basic_string(StoredText& out) {
    const std::size_t open = p_;
    p_ += 3;
    if (at_newline()) p_ += s_[p_] == '\n' ? 1 : 2;
    Content content{p_};
    while (p_ < n_) {
        if (!skip_plain(chars::basic_string)) break;
        const char c = s_[p_];
        if (c == '"') {
            std::size_t end = p_;
            const Quotes quotes = closing_quotes('"', end);
            if (quotes == Quotes::TooMany) return false;
            if (quotes == Quotes::Closed) {
                finish(content, end, out);
                return true;
            }
        } else if (c == '\\') {
            to_pool(content);
            // A backslash at the end of a line joins it to the next non-blank character.
            std::size_t j = p_ + 1;
            while (j < n_ && (s_[j] == ' ' || s_[j] == '\t')) ++j;
            if (j < n_ && (s_[j] == '\n' || (s_[j] == '\r' && j + 1 < n_ && s_[j + 1] == '\n'))) {
                p_ = j;
                while (p_ < n_ && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || at_newline())) ++p_;
            } else if (!escape(p_)) {
                return false;
            }
            content.run = p_;
        } else if (!plain_string_char(content, true, open)) {
            return false;
        }
    }
    return fail("unterminated string", open, n_);
}

bool Lexer::literal_string(StoredText& out, bool multiline) {
    const std::size_t open = p_;
    p_ += multiline ? 3 : 1;
    if (multiline && at_newline()) p_ += s_[p_] == '\n' ? 1 : 2;
    Content content{p_};
    while (p_ < n_) {
        if (!skip_plain(chars::literal_string)) break;
        if (s_[p_] == '\'') {
            std::size_t end = p_;
            if (!multiline) {
                ++p_;
            } else {
                const Quotes quotes = closing_quotes('\'', end);
                if (quotes == Quotes::TooMany) return false;
                if (quotes == Quotes::Content) continue;
            }
            finish(content, end, out);
            return true;
        }
        if (!plain_string_char(content, multiline, open)) return false;
    }
    return fail("unterminated string", open, n_);
}

}  // namespace quib::toml
