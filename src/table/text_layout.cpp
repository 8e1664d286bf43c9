// Word wrapping and padding of cell lines.
#include "table/text_layout.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "text/utf8.hpp"

namespace quib::table {

namespace {

// Unicode White_Space.
constexpr bool is_white(char32_t cp) noexcept {
    if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
    return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
           cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Greedy layout of the words of one source line into `out`.
class LineWrapper {
public:
    LineWrapper(std::size_t width, WrappedLines& out)
        : width_(std::max<std::size_t>(width, 1)), out_(out), first_(out.lines.size()),
          start_(out.text.size()) {}

    void place(std::string_view word, std::size_t length) {
        const std::size_t gap = used_ > 0 ? 1 : 0;
        if (used_ + gap + length <= width_) {
            if (gap) out_.text += ' ';
            out_.text += word;
            used_ += gap + length;
            return;
        }
        if (length <= width_) {
            emit();
            out_.text += word;
            used_ = length;
            return;
        }
        // Longer than any line: continue the current line if a blank and at least one
        // character fit, then fill whole lines.
        if (used_ > 0) {
            if (used_ + 1 < width_) {
                out_.text += ' ';
                ++used_;
            } else {
                emit();
            }
        }
        std::size_t i = 0;
        while (i < word.size()) {
            if (used_ == width_) emit();
            // Copy the run of characters that still fits on this line in one append.
            const std::size_t run_start = i;
            while (i < word.size() && used_ < width_) {
                i += text::decode_code_point(word, i).length;
                ++used_;
            }
            out_.text.append(word.data() + run_start, i - run_start);
        }
    }

    // Ends the source line: its last line is kept unless it is empty and lines were produced.
    void finish() {
        if (used_ > 0 || out_.lines.size() == first_) emit();
    }

private:
    void emit() {
        out_.lines.push_back({start_, out_.text.size() - start_, used_});
        start_ = out_.text.size();
        used_ = 0;
    }

    std::size_t width_;
    WrappedLines& out_;
    std::size_t first_;   // number of lines before this source line
    std::size_t start_;   // offset of the current line in out_.text
    std::size_t used_ = 0;  // width of the current line
};

void wrap_source_line(std::string_view line, std::size_t width, WrappedLines& out) {
    // A plain line that fits comes out unchanged: its words are separated by single blanks,
    // which is how they would be joined again.
    if (line.size() <= width && is_plain_ascii(line)) {
        out.lines.push_back({0, line.size(), line.size(), line.data()});
        return;
    }
    LineWrapper wrapper(width, out);
    const std::size_t n = line.size();
    std::size_t word_start = 0;
    std::size_t word_length = 0;
    bool after_non_white = false;
    std::size_t i = 0;
    while (i < n) {
        const text::DecodedCodePoint d = text::decode_code_point(line, i);
        const bool white = is_white(d.code_point);
        if (white && after_non_white) {
            wrapper.place(line.substr(word_start, i - word_start), word_length);
            i += d.length;
            word_start = i;
            word_length = 0;
            after_non_white = false;
            continue;
        }
        ++word_length;
        after_non_white = !white;
        i += d.length;
    }
    // The last word, empty when the line ends in the whitespace that closed the previous word:
    // placing it keeps that whitespace as a trailing blank.
    wrapper.place(line.substr(word_start), word_length);
    wrapper.finish();
}

}  // namespace

bool is_plain_ascii(std::string_view line) noexcept {
    // Eight bytes at a time: a byte below 0x20, at 0x7F or above marks the word.
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    std::size_t i = 0;
    for (; i + 8 <= line.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, line.data() + i, 8);
        const std::uint64_t below_space = (w - 0x20 * ones) & ~w;
        const std::uint64_t del = ((w ^ (0x7F * ones)) - ones) & ~(w ^ (0x7F * ones));
        if (((below_space | del | w) & highs) != 0) return false;
    }
    for (; i < line.size(); ++i) {
        const auto b = static_cast<unsigned char>(line[i]);
        if (b < 0x20 || b > 0x7E) return false;
    }
    return true;
}

std::size_t content_width(std::string_view text) noexcept {
    std::size_t widest = 0;
    for_each_source_line(text, [&](std::string_view line) {
        widest = std::max(widest, text::count_code_points(line));
    });
    return widest;
}

void wrap_into(std::string_view text, std::size_t width, WrappedLines& out) {
    for_each_source_line(text, [&](std::string_view line) { wrap_source_line(line, width, out); });
}

std::vector<std::string> wrap_cell_text(std::string_view text, std::size_t width) {
    WrappedLines wrapped;
    wrap_into(text, width, wrapped);
    std::vector<std::string> lines;
    lines.reserve(wrapped.lines.size());
    for (std::size_t i = 0; i < wrapped.lines.size(); ++i) lines.emplace_back(wrapped.line_text(i));
    return lines;
}

Padding padding_for(std::size_t length, std::size_t width, Alignment alignment) noexcept {
    if (length >= width) return {};
    const std::size_t surplus = width - length;
    switch (alignment) {
        case Alignment::Right: return {surplus, 0};
        case Alignment::Centre: return {surplus / 2, surplus - surplus / 2};
        case Alignment::Left: break;
    }
    return {0, surplus};
}

std::string pad_line(std::string_view line, char32_t fill, std::size_t width, Alignment alignment) {
    const Padding pad = padding_for(text::count_code_points(line), width, alignment);
    std::string fill_text;
    text::append_utf8(fill_text, fill);
    std::string out;
    out.reserve(line.size() + (pad.before + pad.after) * fill_text.size());
    for (std::size_t k = 0; k < pad.before; ++k) out += fill_text;
    out += line;
    for (std::size_t k = 0; k < pad.after; ++k) out += fill_text;
    return out;
}

}  // namespace quib::table
