// Rendering of a ConfigError: line and column from byte offsets, the quoted line and carets.
#include "configuration/config_error.hpp"

#include <algorithm>
#include <string_view>

#include "configuration/found_value_text.hpp"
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

// `line` with control and invisible formatting characters escaped (ill-formed bytes as U+FFFD),
// and the character range [from, to) of `line` as it falls in the escaped text; a position past
// the end stays as far past the end.
EscapedLine escaped_line(std::string_view line, std::size_t from, std::size_t to) {
    EscapedLine out{{}, from, to};
    std::size_t characters = 0;
    std::size_t shown = 0;  // characters of out.text
    for (std::size_t i = 0; i < line.size(); ++characters) {
        if (characters == from) out.from = shown;
        if (characters == to) out.to = shown;
        const VisibleStep step = append_visible_character(out.text, line, i);
        i += step.taken;
        shown += step.shown;
    }
    if (from >= characters) out.from = shown + (from - characters);
    if (to >= characters) out.to = shown + (to - characters);
    return out;
}

}  // namespace

TextPosition position_of(std::string_view text, std::size_t s) {
    if (text.empty()) return {1, s + 1};
    const std::size_t p = std::min(s, text.size() - 1);
    const std::size_t e = s - p;
    const std::size_t last_lf = p == 0 ? std::string_view::npos : text.rfind('\n', p - 1);
    const std::size_t b = last_lf == std::string_view::npos ? 0 : last_lf + 1;
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + b, '\n'));
    // Characters from b up to and including the byte at p, minus one; bytes if that cut
    // falls inside a multi-byte character.
    const std::string_view stretch = text.substr(b, p - b + 1);
    std::size_t column;
    if (text::is_valid_utf8(stretch)) {
        column = 1 + e + text::count_code_points(stretch) - 1;
    } else {
        column = 1 + e + (p - b);
    }
    return {line, column};
}

std::optional<TextPosition> ConfigError::position() const {
    if (!span || !source) return std::nullopt;
    return position_of(*source, span->start);
}

std::string ConfigError::render(QuotedLine quoted_line) const {
    std::string out;
    if (!span || !source) {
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
    const std::string_view text = *source;
    const TextPosition pos = position_of(text, span->start);
    const std::string line_number = std::to_string(pos.line);
    const std::string gutter(line_number.size() + 1, ' ');
    std::string_view quoted = line_text(text, pos.line);

    const std::size_t span_length = span->end > span->start ? span->end - span->start : 0;
    const std::size_t room = quoted.size() >= pos.column - 1 ? quoted.size() - (pos.column - 1) : 0;
    std::size_t carets = std::max<std::size_t>(1, std::min(span_length, room));
    std::size_t caret_column = pos.column;
    EscapedLine escaped;
    if (quoted_line == QuotedLine::Escaped) {
        escaped = escaped_line(quoted, pos.column - 1, pos.column - 1 + carets);
        quoted = escaped.text;
        caret_column = escaped.from + 1;
        carets = std::max<std::size_t>(1, escaped.to - escaped.from);
    }

    out += "TOML parse error at line ";
    out += line_number;
    out += ", column ";
    out += std::to_string(pos.column);
    out += '\n';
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
    out += message;
    out += '\n';
    return out;
}

}  // namespace quib::configuration
