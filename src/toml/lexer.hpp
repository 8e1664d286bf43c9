// Reading TOML text from a position: blanks, newlines and comments, keys and strings, and the
// error that ends a read, with the text it quotes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "memory/memory_budget.hpp"
#include "memory/pod_vector.hpp"
#include "toml/characters.hpp"
#include "toml/document_builder.hpp"
#include "toml/parse_error.hpp"

namespace quib::toml {

class Lexer {
public:
    // Decoded strings and keys go to `pool`; the segments of keys are counted against `budget`.
    Lexer(std::string_view text, memory::PodVector<char>& pool, memory::MemoryBudget* budget)
        : s_(text.data()), n_(text.size()), text_(text), pool_(pool), keys_(budget) {}

    // --- where reading stands
    std::string_view text() const { return text_; }
    std::size_t position() const { return p_; }
    void move_to(std::size_t p) { p_ = p; }
    void advance(std::size_t count = 1) { p_ += count; }
    bool at_end() const { return p_ >= n_; }
    // The character at the position, or `offset` past it; 0 past the end of the text.
    unsigned char peek(std::size_t offset = 0) const {
        return p_ + offset < n_ ? static_cast<unsigned char>(s_[p_ + offset]) : 0;
    }
    bool at_newline() const { return p_ < n_ && (s_[p_] == '\n' || (s_[p_] == '\r' && p_ + 1 < n_ && s_[p_ + 1] == '\n')); }

    // --- the error: each of these records it and returns false
    bool fail(std::string message, std::size_t begin, std::size_t end) {
        error_ = ParseError{std::move(message), Span{begin, end}};
        return false;
    }
    bool fail(ParseError error) {
        error_ = std::move(error);
        return false;
    }
    // "expected <what>, found <what is at the position>", marking that character.
    bool fail_expected(std::string_view expected);
    ParseError take_error() { return std::move(error_); }

    // --- blanks, newlines and comments
    void skip_blanks() {
        while (p_ < n_ && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
    }
    // Blanks, newlines and comments.
    bool skip_blank_lines() {
        const auto plain = [this] {
            const char c = s_[p_];
            return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '#';
        };
        if (p_ < n_ && plain()) return true;
        if (p_ + 1 < n_ && s_[p_] == ' ') {  // the one blank after a comma
            ++p_;
            if (plain()) return true;
        }
        return skip_blank_lines_and_comments();
    }
    // Blanks, a comment and the newline that end a line; `after` names what the line held.
    bool end_of_line(std::string_view after);

    // --- keys and strings
    // A key of one or more dotted segments, and the blanks after it; its segments in keys().
    bool key();
    const memory::PodVector<Key>& keys() const { return keys_; }
    // A string of any of the four kinds (multi-line ones only when allowed) at the position.
    bool string(StoredText& out, bool allow_multiline);

private:
    struct Content;
    enum class Quotes { Content, Closed, TooMany };

    std::string found() const;
    bool comment();
    bool skip_blank_lines_and_comments();
    bool non_ascii(std::string_view where);

    void to_pool(Content& content);
    void finish(Content& content, std::size_t end, StoredText& out);
    Quotes closing_quotes(char quote, std::size_t& end);
    bool plain_string_char(Content& content, bool multiline, std::size_t open);
    // Skips the characters of the class; false at the end of the text.
    bool skip_plain(std::uint8_t char_class) {
        while (p_ < n_ && (chars::classes[static_cast<unsigned char>(s_[p_])] & char_class)) ++p_;
        return p_ < n_;
    }
    bool basic_string(StoredText& out);
    bool multiline_basic_string(StoredText& out);
    bool literal_string(StoredText& out, bool multiline);
    bool escape(std::size_t& i);

    const char* s_;
    std::size_t n_;
    std::size_t p_ = 0;
    std::string_view text_;
    memory::PodVector<char>& pool_;
    memory::PodVector<Key> keys_;  // the segments of the key just read
    ParseError error_;
};

// "U+00E9": the code point in upper-case hexadecimal, at least four digits.
std::string code_point_name(char32_t cp);

}  // namespace quib::toml
