// A failure to turn a file's text into a Configuration, and its position report.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quib::configuration {

// Byte range [start, end) in the file text.
struct ByteSpan {
    std::size_t start = 0;
    std::size_t end = 0;
};

struct ConfigError {
    std::string message;              // one line, no newline
    std::optional<ByteSpan> span;     // what the message is about
    std::vector<std::string> keys;    // from the root to the failing value
    std::optional<std::string> source;  // the file text, attached before the error leaves the loader

    // The five-line report when there is a span and a source; otherwise the message and the
    // key path. Always ends with a newline.
    std::string render() const;
};

}  // namespace quib::configuration
