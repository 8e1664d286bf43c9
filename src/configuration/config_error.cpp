// Rendering of a ConfigError: line and column from byte offsets, the quoted line and carets.
#include "configuration/config_error.hpp"

#include <algorithm>
#include <string_view>

#include "text/utf8.hpp"

namespace quib::configuration {
namespace {

struct Position {
    std::size_t line = 1;    // 1-based
    std::size_t column = 1;  // 1-based, in characters
};

Position position_of(std::string_view text, std::size_t s) {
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

}  // namespace

std::string ConfigError::render() const {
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
    const Position pos = position_of(text, span->start);
    const std::string line_number = std::to_string(pos.line);
    const std::string gutter(line_number.size() + 1, ' ');
    const std::string_view quoted = line_text(text, pos.line);

    const std::size_t span_length = span->end > span->start ? span->end - span->start : 0;
    const std::size_t room = quoted.size() >= pos.column - 1 ? quoted.size() - (pos.column - 1) : 0;
    const std::size_t carets = std::max<std::size_t>(1, std::min(span_length, room));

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
    out.append(pos.column, ' ');
    out.append(carets, '^');
    out += '\n';
    out += message;
    out += '\n';
    return out;
}

}  // namespace quib::configuration
