// Rendering of a ConfigError: line and column from byte offsets, the quoted line and carets.
#include "configuration/config_error.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "text/escaping.hpp"
#include "text/utf8.hpp"

namespace quib::configuration {
namespace {

std::string_view line_text(std::string_view text, std::size_t line) {
    std::size_t start = 0;
    for (std::size_t l = 1; l < line; ++l) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) return {};
        start = lf + 1;
    }
    const std::size_t lf = text.find('\n', start);
    return text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
}

// A quoted line as a terminal may show it, and a range of its characters mapped onto that text.
struct EscapedLine {
    std::string text;
    std::size_t from;  // 0-based characters
    std::size_t to;
};

// `line` with its invisible characters but tab escaped (ill-formed bytes as U+FFFD),
// and the character range [from, to) of `line` as it falls in the escaped text; a position past
// the end stays as far past the end.
EscapedLine escaped_line(std::string_view line, std::size_t from, std::size_t to) {
    EscapedLine out{{}, from, to};
    std::size_t characters = 0;
    std::size_t shown = 0;  // characters of out.text
    for (std::size_t i = 0; i < line.size(); ++characters) {
        if (characters == from) out.from = shown;
        if (characters == to) out.to = shown;
        const text::VisibleStep step = text::append_visible_character(out.text, line, i);
        i += step.taken;
        shown += step.shown;
    }
    if (from >= characters) out.from = shown + (from - characters);
    if (to >= characters) out.to = shown + (to - characters);
    return out;
}

}  // namespace

namespace {

// The column of byte offset `s`, in the line that starts at `b`, as position_of counts it.
std::size_t column_of(std::string_view text, std::size_t s, std::size_t p, std::size_t b);

}  // namespace

ConfigError::ConfigError(std::string message_, std::optional<ByteSpan> span_, std::vector<std::string> keys_,
                         std::optional<Quote> quote_, ErrorKind kind_, std::string expected_)
    : message(std::move(message_)),
      span(span_),
      keys(std::move(keys_)),
      quote(std::move(quote_)),
      kind(kind_),
      expected(std::move(expected_)) {}

std::string_view kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Syntax: return "syntax";
        case ErrorKind::DuplicateKey: return "duplicate-key";
        case ErrorKind::InvalidType: return "invalid-type";
        case ErrorKind::InvalidValue: return "invalid-value";
        case ErrorKind::UnknownVariant: return "unknown-variant";
        case ErrorKind::MissingField: return "missing-field";
        case ErrorKind::InvalidLength: return "invalid-length";
    }
    return "syntax";
}

TextPosition position_of(std::string_view text, std::size_t s) {
    if (text.empty()) return {1, s + 1};
    const std::size_t p = std::min(s, text.size() - 1);
    const std::size_t last_lf = p == 0 ? std::string_view::npos : text.rfind('\n', p - 1);
    const std::size_t b = last_lf == std::string_view::npos ? 0 : last_lf + 1;
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + b, '\n'));
    return {line, column_of(text, s, p, b)};
}

LineStarts::LineStarts(std::string_view text) : text_(text), starts_{0} {
    for (std::size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', lf + 1)) {
        starts_.push_back(lf + 1);
    }
}

TextPosition LineStarts::position_of(std::size_t s) const {
    if (text_.empty()) return {1, s + 1};
    const std::size_t p = std::min(s, text_.size() - 1);
    // The last line start at or before p: a newline at p belongs to the line it ends.
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), p);
    const std::size_t line = static_cast<std::size_t>(after - starts_.begin());
    return {line, column_of(text_, s, p, starts_[line - 1])};
}

std::string_view LineStarts::line(std::size_t number) const {
    if (number == 0 || number > starts_.size()) return {};
    const std::size_t start = starts_[number - 1];
    const std::size_t end = number < starts_.size() ? starts_[number] - 1 : text_.size();
    return text_.substr(start, end - start);
}

namespace {

// Bytes walked between two questions to the interruption check.
constexpr std::size_t walk_piece_bytes = std::size_t{1} << 20;

}  // namespace

std::expected<OffsetPositions, platform::Interrupted> OffsetPositions::find(std::string_view text, std::vector<std::size_t> offsets,
                                                                            const platform::InterruptionCheck& interrupted) {
    OffsetPositions found;
    found.text_ = text;
    std::ranges::sort(offsets);
    offsets.erase(std::ranges::unique(offsets).begin(), offsets.end());
    found.positions_.reserve(offsets.size());
    // The walk counts a character per byte that continues none; a text that is not UTF-8 (never
    // one the loader read, which checks it) is counted offset by offset as position_of counts it.
    if (text.empty() || !text::is_valid_utf8(text)) {
        const LineStarts lines(text);
        for (const std::size_t offset : offsets) found.positions_.push_back(lines.position_of(offset));
        found.offsets_ = std::move(offsets);
        return found;
    }
    const auto continues = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    platform::PacedCheck pace(interrupted, walk_piece_bytes);
    std::size_t line = 1;
    std::size_t line_start = 0;
    std::size_t walked = 0;      // bytes before `walked` are counted
    std::size_t characters = 0;  // characters that start in [line_start, walked)
    for (const std::size_t s : offsets) {
        // As position_of: an offset past the end continues the last byte's line.
        const std::size_t p = std::min(s, text.size() - 1);
        while (walked < p) {
            const std::size_t until = std::min(p, walked + walk_piece_bytes);
            for (; walked < until; ++walked) {
                if (text[walked] == '\n') {
                    ++line;
                    line_start = walked + 1;
                    characters = 0;
                } else if (!continues(walked)) {
                    ++characters;
                }
            }
            if (pace.stop_at(walked)) return std::unexpected(platform::Interrupted{});
        }
        // position_of counts the characters of the line up to and including the byte at p, or its
        // bytes when p is inside a character (the stretch is then not UTF-8).
        const bool ends_character = p + 1 == text.size() || !continues(p + 1);
        const std::size_t past_end = s - p;
        const std::size_t column = ends_character ? past_end + characters + (continues(p) ? 0 : 1)
                                                  : 1 + past_end + (p - line_start);
        found.positions_.push_back({line, column});
    }
    found.offsets_ = std::move(offsets);
    return found;
}

TextPosition OffsetPositions::at(std::size_t offset) const {
    const auto found = std::ranges::lower_bound(offsets_, offset);
    if (found == offsets_.end() || *found != offset) return position_of(text_, offset);
    return positions_[static_cast<std::size_t>(found - offsets_.begin())];
}

namespace {

std::size_t column_of(std::string_view text, std::size_t s, std::size_t p, std::size_t b) {
    const std::size_t e = s - p;
    // Characters from b up to and including the byte at p, minus one; bytes if that cut
    // falls inside a multi-byte character.
    const std::string_view stretch = text.substr(b, p - b + 1);
    std::size_t column;
    if (text::is_valid_utf8(stretch)) {
        column = 1 + e + text::count_code_points(stretch) - 1;
    } else {
        column = 1 + e + (p - b);
    }
    return column;
}

}  // namespace

void ConfigError::quote_source(std::string_view text) {
    if (!span) return;
    const TextPosition pos = position_of(text, span->start);
    quote_line(text, pos, line_text(text, pos.line));
}

void ConfigError::quote_source(std::string_view text, const LineStarts& lines) {
    if (!span) return;
    const TextPosition pos = lines.position_of(span->start);
    quote_line(text, pos, lines.line(pos.line));
}

void ConfigError::quote_line(std::string_view text, TextPosition pos, std::string_view line) {
    // A line quoted whole: carets as many as the span has bytes, up to the end of the line.
    const std::size_t from = pos.column - 1;
    const std::size_t span_length = span->end > span->start ? span->end - span->start : 0;
    const std::size_t room = line.size() >= from ? line.size() - from : 0;
    if (line.size() <= quoted_line_limit || text::count_code_points(line) <= quoted_line_limit) {
        quote = Quote{pos, std::string(line), from, std::max<std::size_t>(1, std::min(span_length, room))};
        return;
    }
    // A window of quoted_line_limit characters: up to half of them before the span's start, more
    // when the line ends sooner.
    const std::size_t line_start = static_cast<std::size_t>(line.data() - text.data());
    const std::size_t start = span->start >= line_start ? span->start - line_start : 0;  // in the line
    const std::size_t within = std::min(start, line.size());
    std::size_t first = text::start_of_last_code_points(line.substr(0, within), quoted_line_limit / 2);
    std::size_t last = first + text::byte_length_of_code_points(line.substr(first), quoted_line_limit);
    if (last == line.size()) first = std::min(first, text::start_of_last_code_points(line, quoted_line_limit));
    last = std::max(last, within);  // bytes that are not UTF-8 can count shorter forwards than back
    Quote window{pos, {}, 0, 1};
    if (first > 0) window.line = "\u2026";
    window.line.append(line, first, last - first);
    if (last < line.size()) window.line += "\u2026";
    window.caret_offset = (first > 0 ? 1 : 0) + text::count_code_points(line.substr(first, within - first)) + (start - within);
    // The characters marked, up to the end of the window.
    const std::size_t end = span->end >= line_start ? std::clamp(span->end - line_start, within, last) : within;
    window.carets = std::max<std::size_t>(1, text::count_code_points(line.substr(within, end - within)));
    quote = std::move(window);
}

std::optional<TextPosition> ConfigError::position() const {
    if (!quote) return std::nullopt;
    return quote->position;
}

std::string ConfigError::quoted_lines(QuotedLine quoted_line) const {
    if (!quote) return {};
    std::string out;
    const std::string line_number = std::to_string(quote->position.line);
    const std::string gutter(line_number.size() + 1, ' ');
    std::string_view quoted = quote->line;
    std::size_t caret_column = quote->caret_offset + 1;
    std::size_t carets = quote->carets;
    EscapedLine escaped;
    if (quoted_line == QuotedLine::Escaped) {
        escaped = escaped_line(quoted, quote->caret_offset, quote->caret_offset + carets);
        quoted = escaped.text;
        caret_column = escaped.from + 1;
        carets = std::max<std::size_t>(1, escaped.to - escaped.from);
    }

    out += gutter;
    out += "|\n";
    out += line_number;
    out += " | ";
    out += quoted;
    out += '\n';
    out += gutter;
    out += '|';
    out.append(caret_column, ' ');
    out.append(carets, '^');
    out += '\n';
    return out;
}

std::string ConfigError::render(QuotedLine quoted_line) const {
    std::string out;
    if (!quote) {
        out += message;
        out += '\n';
        if (!keys.empty()) {
            out += "in `";
            for (std::size_t i = 0; i < keys.size(); ++i) {
                if (i) out += '.';
                out += keys[i];
            }
            out += "`\n";
        }
        return out;
    }
    out += "TOML parse error at line ";
    out += std::to_string(quote->position.line);
    out += ", column ";
    out += std::to_string(quote->position.column);
    out += '\n';
    out += quoted_lines(quoted_line);
    out += message;
    out += '\n';
    return out;
}

}  // namespace quib::configuration
