// A failure to turn a file's text into a Configuration, and its position report.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quib::configuration {

// Byte range [start, end) in the file text.
struct ByteSpan {
    std::size_t start = 0;
    std::size_t end = 0;
};

// A place in the file text as the position report names it.
struct TextPosition {
    std::size_t line = 1;    // 1-based
    std::size_t column = 1;  // 1-based, in characters
};

// Line and column of byte offset `offset` in `text`, counted as the position report counts them
// (an offset past the end continues the last line's columns).
TextPosition position_of(std::string_view text, std::size_t offset);

struct ConfigError {
    std::string message;              // one line, no newline
    std::optional<ByteSpan> span;     // what the message is about
    std::vector<std::string> keys;    // from the root to the failing value
    std::optional<std::string> source;  // the file text, attached before the error leaves the loader

    // How the report shows the line of the file that it quotes.
    enum class QuotedLine {
        AsWritten,  // the bytes of the file
        // Control and invisible formatting characters as "\u{1b}" escapes, the carets moved to
        // stay under what they mark: safe to print to a terminal.
        Escaped,
    };

    // The five-line report when there is a span and a source; otherwise the message and the
    // key path. Always ends with a newline.
    std::string render(QuotedLine quoted_line = QuotedLine::AsWritten) const;

    // Where the report points: the start of the span, when there is a span and a source.
    std::optional<TextPosition> position() const;
};

}  // namespace quib::configuration
