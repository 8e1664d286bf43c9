// Converting the parser's line and code-point positions to byte offsets through the text.
#include "configuration/toml_source.hpp"

#include <algorithm>
#include <cstdint>

#include "text/utf8.hpp"

namespace quib::configuration {

std::size_t byte_offset(std::string_view text, const toml::source_position& at) {
    std::size_t start = 0;
    for (std::uint32_t line = 1; line < at.line; ++line) {
        const std::size_t lf = text.find('\n', start);
        // A line past the last newline maps to the end of the text.
        if (lf == std::string_view::npos) return text.size();
        start = lf + 1;
    }
    if (at.line == 1 && text.starts_with("\xEF\xBB\xBF")) start = 3;
    const std::size_t column = at.column > 0 ? at.column - 1 : 0;
    return start + text::byte_length_of_code_points(text.substr(start), column);
}

ByteSpan byte_span(std::string_view text, const toml::source_region& where) {
    const std::size_t start = byte_offset(text, where.begin);
    const std::size_t end = where.end.line != 0 ? byte_offset(text, where.end) : start;
    return ByteSpan{start, std::max(start, end)};
}

}  // namespace quib::configuration
