// A failure to turn a file's text into a Configuration, and its position report.
//
// The texts of the messages (made by the reader and the loader) and of the report are part of the
// module's interface: callers match on them word for word, so they change only as the interface
// does, never as a rewording.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interruption.hpp"
#include "toml/parse_error.hpp"

namespace quib::configuration {

// Byte range [start, end) in the file text: the reader's own span.
using ByteSpan = toml::Span;

// A place in the file text as the position report names it.
struct TextPosition {
    std::size_t line = 1;    // 1-based
    std::size_t column = 1;  // 1-based, in characters
};

// Line and column of byte offset `offset` in `text`, counted as the position report counts them
// (an offset past the end continues the last line's columns).
TextPosition position_of(std::string_view text, std::size_t offset);

// The byte offsets at which the lines of a text start, for the positions of many places in one
// text: each then costs a search instead of a count from the start of the file.
class LineStarts {
public:
    explicit LineStarts(std::string_view text);
    // position_of(text, offset), for the text these lines were taken from.
    TextPosition position_of(std::size_t offset) const;
    // The text of line `number` (1-based) without its newline; empty past the last line.
    std::string_view line(std::size_t number) const;

private:
    std::string_view text_;
    std::vector<std::size_t> starts_;  // of each line, the first at 0
};

// The positions of many byte offsets of one text, as position_of counts them, found in one walk
// over the text in the order of the offsets: each line's characters are counted once however many
// offsets it holds, where counting from the line's start for each offset (position_of,
// LineStarts) grows with the square of a long line's offsets.
class OffsetPositions {
public:
    // The positions of `offsets` (in any order, repeats allowed) in `text`. Asks `interrupted`
    // every few megabytes walked; a stop ends it with platform::Interrupted.
    static std::expected<OffsetPositions, platform::Interrupted> find(std::string_view text, std::vector<std::size_t> offsets,
                                                                      const platform::InterruptionCheck& interrupted);
    // The position of `offset`: found by the walk when it was one of the offsets given, otherwise
    // counted from the start of its line.
    TextPosition at(std::size_t offset) const;

private:
    std::string_view text_;
    std::vector<std::size_t> offsets_;      // ascending, each once
    std::vector<TextPosition> positions_;   // of offsets_[i]
};

// The longest line, in characters, that a position report quotes whole: of a longer one it quotes
// this many characters around the place it marks (up to half of them before it), with "…" where
// it leaves text out, so that a report stays small whatever the file.
inline constexpr std::size_t quoted_line_limit = 4096;

// What a ConfigError is about: the document's text (not TOML, a key defined twice), or a value
// that does not map onto its field.
enum class ErrorKind { Syntax, DuplicateKey, InvalidType, InvalidValue, UnknownVariant, MissingField, InvalidLength };

// The kind as the command line's codes spell it: "syntax", "duplicate-key", "invalid-type", ...
std::string_view kind_name(ErrorKind kind);

struct ConfigError {
    // The line of the file that the report quotes, and where its carets stand.
    struct Quote {
        TextPosition position;      // of the span's start
        std::string line;           // the line that holds it as written, or a window of it
        std::size_t caret_offset;   // characters of `line` before the first caret
        std::size_t carets;         // at least one
    };

    ConfigError() = default;
    ConfigError(std::string message_, std::optional<ByteSpan> span_ = std::nullopt, std::vector<std::string> keys_ = {},
                std::optional<Quote> quote_ = std::nullopt, ErrorKind kind_ = ErrorKind::Syntax, std::string expected_ = {});

    std::string message;              // one line, no newline
    std::optional<ByteSpan> span;     // what the message is about
    std::vector<std::string> keys;    // from the root to the failing value, or to the key defined twice

    // What the report quotes of the file, kept by quote_source: not the file itself.
    std::optional<Quote> quote;  // attached before the error leaves the loader

    ErrorKind kind = ErrorKind::Syntax;
    // What the mapping expected, in its message's words: the type of a value ("u8", "a sequence",
    // "variant identifier"), the variants of a tag, the key of a missing field, the length of an
    // array; empty for the reader's errors.
    std::string expected;
    // Of a key defined twice: where what it names was defined first (the reader's
    // toml::ParseError::first), counted as position() is; nothing for the other kinds.
    std::optional<TextPosition> first_definition;

    // Keeps of `text`, the file the span is in, what the report quotes; nothing without a span.
    void quote_source(std::string_view text);
    // The same, finding the line through `lines` (of `text`).
    void quote_source(std::string_view text, const LineStarts& lines);

    // How the report shows the line of the file that it quotes.
    enum class QuotedLine {
        AsWritten,  // the bytes of the file
        // Invisible characters but tab (text::is_invisible) as "\u{1b}" escapes, the carets moved to
        // stay under what they mark: safe to print to a terminal.
        Escaped,
    };

    // The five-line report when there is a quote; otherwise the message and the key path.
    // Always ends with a newline.
    std::string render(QuotedLine quoted_line = QuotedLine::AsWritten) const;
    // The report's quote alone: the quoted line between its gutter lines, the carets under what it
    // marks; empty when there is no quote. Ends with a newline.
    std::string quoted_lines(QuotedLine quoted_line = QuotedLine::AsWritten) const;

    // Where the report points: the start of the span, when there is a quote.
    std::optional<TextPosition> position() const;

private:
    // Keeps `line`, the one that holds the span's start at `pos`, as the report quotes it.
    void quote_line(std::string_view text, TextPosition pos, std::string_view line);
};

// Why a load that asks an interruption check ended early.
using LoadFailure = platform::Interruptible<ConfigError>;

}  // namespace quib::configuration
