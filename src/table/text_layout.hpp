// Laying out cell text: source lines, word wrapping and padding. Widths and lengths are numbers
// of code points (text::count_code_points: a byte that forms no sequence counts one).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "table/style.hpp"

namespace quib::table {

// Calls `fn(line)` for each source line of `text`: the text split at "\n", a "\r" just before a
// line break dropped, no further line after a final line break. An empty text is one empty line.
template <class Fn>
void for_each_source_line(std::string_view text, Fn&& fn) {
    std::size_t start = 0;
    do {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            fn(text.substr(start));
            return;
        }
        std::size_t stop = end;
        if (stop > start && text[stop - 1] == '\r') --stop;
        fn(text.substr(start, stop - start));
        start = end + 1;
    } while (start < text.size());
}

// True when every byte is printable ASCII: one line, no whitespace but the blank, one column per
// byte. Such a line that fits its width wraps to itself.
bool is_plain_ascii(std::string_view line) noexcept;

// The greatest length among the source lines of `text`.
std::size_t content_width(std::string_view text) noexcept;

// Lines produced by wrapping, stored back to back in one buffer so that wrapping a whole table
// reuses a few allocations; a source line that needs no change is not copied but viewed where it
// is (the wrapped text must outlive the lines). `clear()` keeps the capacity.
struct WrappedLines {
    struct Line {
        std::size_t offset;  // into `text`, unless `source` is set
        std::size_t bytes;
        std::size_t width;   // code points
        const char* source = nullptr;  // the line's bytes in the wrapped text itself
    };
    std::string text;
    std::vector<Line> lines;

    void clear() noexcept {
        text.clear();
        lines.clear();
    }
    std::string_view line_text(std::size_t i) const noexcept {
        const Line& line = lines[i];
        if (line.source != nullptr) return std::string_view(line.source, line.bytes);
        return std::string_view(text).substr(line.offset, line.bytes);
    }
};

// Appends to `out` the lines of `text` wrapped to `width`; see wrap_cell_text.
void wrap_into(std::string_view text, std::size_t width, WrappedLines& out);

// Wraps a cell's text to `width`. Each source line is split into words: a whitespace character
// that follows a non-white one ends the word and is dropped, so runs of blanks survive as part
// of the next word. Words are placed greedily with one blank between them; a word longer than
// the width is broken into pieces that fill lines to exactly the width. Every source line gives
// at least one line, so blank lines are kept. A width of 0 breaks as if it were 1.
std::vector<std::string> wrap_cell_text(std::string_view text, std::size_t width);

// How many fill characters go before and after a line of `length` in `width`: none when the
// line is at least as wide; centring puts the odd one on the right.
struct Padding {
    std::size_t before = 0;
    std::size_t after = 0;
};
Padding padding_for(std::size_t length, std::size_t width, Alignment alignment) noexcept;

// `line` filled with `fill` up to `width` code points according to `alignment`; a line at least
// as long as the width is returned unchanged (never cut).
std::string pad_line(std::string_view line, char32_t fill, std::size_t width, Alignment alignment);

}  // namespace quib::table
