// scan_nesting: tracks strings, comments, headers, keys and brackets, nothing else.
#include "configuration/nesting.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace quib::configuration {
namespace {

// Scanner makes one pass over the text. It keeps a stack of the open brackets and works out the
// tree depth of each header, key and container. It notes each depth it reaches, and stops at the
// first one over the limit.
class Scanner {
public:
    Scanner(std::string_view text, std::size_t limit) : t_(text), limit_(limit) {}

    // The order of the checks matters: comments and line breaks first, then keys at the start of a
    // line outside brackets, then keys inside an inline table, and everything else as value text.
    NestingScan run() {
        while (i_ < t_.size() && !result_.too_deep_at) {
            skip_blanks();
            if (i_ >= t_.size()) break;
            const char c = t_[i_];
            if (c == '#') {
                skip_comment();
            } else if (c == '\n' || c == '\r') {
                ++i_;
                // Only outside brackets does a line break start a new key line; inside a
                // multi-line array the next line is still values.
                if (stack_.empty()) at_line_start_ = true;
            } else if (stack_.empty() && at_line_start_) {
                at_line_start_ = false;
                if (c == '[') {
                    header();
                } else {
                    // A top-level key counts from the last header's depth: after [a.b] (depth 2),
                    // `c = 1` puts its value at depth 3.
                    key_then_value(header_depth_);
                }
            } else if (!stack_.empty() && stack_.back().is_table && expect_key_) {
                if (c == '}') {
                    close();
                } else {
                    expect_key_ = false;
                    key_then_value(stack_.back().depth);
                }
            } else {
                value_char(c);
            }
        }
        return result_;
    }

private:
    struct Open {
        bool is_table;
        std::size_t depth;  // tree depth of the container itself
    };

    // Only the first offset past the limit is kept, since run stops there.
    void note_depth(std::size_t depth, std::size_t at) {
        result_.deepest_tree = std::max(result_.deepest_tree, depth);
        if (depth > limit_ && !result_.too_deep_at) result_.too_deep_at = at;
    }

    void skip_blanks() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t')) ++i_;
    }

    void skip_comment() {
        const std::size_t lf = t_.find('\n', i_);
        i_ = lf == std::string_view::npos ? t_.size() : lf;
    }

    // Skips a string starting at i_ (a quote), single- or multi-line.
    void skip_string() {
        const char q = t_[i_];
        const bool basic = q == '"';
        if (t_.substr(i_, 3) == std::string_view(basic ? "\"\"\"" : "'''")) {
            i_ += 3;
            while (i_ < t_.size()) {
                // A backslash skips the character after it, so an escaped quote does not end a
                // basic string.
                if (basic && t_[i_] == '\\') {
                    i_ += 2;
                } else if (t_.substr(i_, 3) == std::string_view(basic ? "\"\"\"" : "'''")) {
                    i_ += 3;
                    return;
                } else {
                    ++i_;
                }
            }
            return;
        }
        ++i_;
        // A one-line string stops before a line break without consuming it, so run still sees the
        // newline and resets the line start.
        while (i_ < t_.size() && t_[i_] != '\n') {
            if (basic && t_[i_] == '\\') {
                i_ += 2;
                continue;
            }
            if (t_[i_++] == q) return;
        }
    }

    // Reads a (dotted) key up to `stop` and returns its number of segments; stops before a
    // line break without consuming it.
    std::size_t key(char stop) {
        std::size_t segments = 1;
        while (i_ < t_.size()) {
            const char c = t_[i_];
            if (c == stop || c == '\n' || c == '\r') break;
            if (c == '"' || c == '\'') {
                skip_string();
                continue;
            }
            // Each dot adds a segment and records its depth at once. With base 2, the key `x.y.z`
            // notes depths 4 and 5 at its two dots.
            if (c == '.') {
                ++segments;
                note_depth(base_ + segments, i_);
            }
            ++i_;
        }
        return segments;
    }

    // Headers count from the root, so base_ is reset to 0. An array of tables adds one level:
    // `[[a.b]]` gives a header depth of 3.
    void header() {
        ++i_;
        bool array = false;
        if (i_ < t_.size() && t_[i_] == '[') {
            array = true;
            ++i_;
        }
        base_ = 0;
        const std::size_t segments = key(']');
        header_depth_ = segments + (array ? 1 : 0);
        note_depth(header_depth_, i_);
        while (i_ < t_.size() && t_[i_] == ']') ++i_;
    }

    void key_then_value(std::size_t base) {
        base_ = base;
        const std::size_t segments = key('=');
        if (i_ < t_.size() && t_[i_] == '=') ++i_;
        // This is the depth of the table that the key's value lies in. A container opened as that
        // value takes this depth, and its elements sit one level deeper.
        value_depth_ = base + segments;
        note_depth(value_depth_, i_);
    }

    void close() {
        stack_.pop_back();
        ++i_;
        if (!stack_.empty()) {
            // After a container closes, the next value belongs to the enclosing one: at that
            // table's depth, or at depth + 1 as an element of an array.
            value_depth_ = stack_.back().is_table ? stack_.back().depth : stack_.back().depth + 1;
            expect_key_ = false;
        }
    }

    void value_char(char c) {
        switch (c) {
            case '"':
            case '\'':
                skip_string();
                return;
            case '[':
            case '{': {
                // `a = [[1]]`: value_depth_ is 1, so the outer `[` gets depth 1 and notes 2; the
                // inner `[` gets 1 + 1 = 2 and notes 3.
                const std::size_t depth = stack_.empty() ? value_depth_
                                          : stack_.back().is_table ? value_depth_
                                                                   : stack_.back().depth + 1;
                stack_.push_back({c == '{', depth});
                result_.deepest_brackets = std::max(result_.deepest_brackets, stack_.size());
                note_depth(depth + 1, i_);
                ++i_;
                expect_key_ = c == '{';
                return;
            }
            case ']':
            case '}':
                if (!stack_.empty()) {
                    close();
                } else {
                    // A closer with nothing open is skipped; the parser reports it.
                    ++i_;
                }
                return;
            case ',':
                ++i_;
                if (!stack_.empty() && stack_.back().is_table) expect_key_ = true;
                return;
            default:
                // Numbers, dates, booleans and blanks: nothing in them opens or closes a level.
                ++i_;
                while (i_ < t_.size() && !is_structural(t_[i_])) ++i_;
        }
    }

    // The lookup table is built once, at compile time.
    static bool is_structural(char c) {
        static constexpr auto table = [] {
            std::array<bool, 256> t{};
            for (const unsigned char s : std::string_view("\"'[]{},#\n\r")) t[s] = true;
            return t;
        }();
        return table[static_cast<unsigned char>(c)];
    }

    std::string_view t_;
    std::size_t limit_;
    std::size_t i_ = 0;
    std::vector<Open> stack_;
    std::size_t header_depth_ = 0;
    std::size_t base_ = 0;
    std::size_t value_depth_ = 0;
    bool at_line_start_ = true;
    bool expect_key_ = false;
    NestingScan result_;
};

}  // namespace

NestingScan scan_nesting(std::string_view text, std::size_t limit) {
    return Scanner(text, limit).run();
}

std::size_t parser_stack_bytes(const NestingScan& scan) noexcept {
    // The parser stops at 256 nested values by itself.
    const std::size_t brackets = std::min<std::size_t>(scan.deepest_brackets, 257);
    const std::size_t tree = std::min(scan.deepest_tree, max_nesting_depth + 2);
    // Base of 256 KiB, plus 16 KiB per bracket level and 1 KiB per tree level, each capped.
    // Brackets 3 and tree 5 give 262144 + 49152 + 5120 = 316416 bytes.
    return 256 * 1024 + brackets * 16 * 1024 + tree * 1024;
}

}  // namespace quib::configuration
