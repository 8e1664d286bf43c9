// How the TOML reader reports a document it refuses: a one-line message and the bytes it is about.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/interruption.hpp"

namespace quib::toml {

// Byte range [start, end) in the text read.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
};

// A syntax error, or a document whose tree would outgrow the reader's memory budget.
struct ParseError {
    std::string message;  // one line, no newline
    Span span;            // what the message is about
    // A key defined a second time, or anything else that is not TOML.
    enum class Kind { Syntax, DuplicateKey } kind = Kind::Syntax;
    // Of a duplicate key only: where what it names was defined first, and the names of the keys
    // from the root to it, decoded (an array of tables adds no name).
    Span first{};
    std::vector<std::string> keys{};
};

// Why a read that asks an interruption check ended early.
using ReadFailure = platform::Interruptible<ParseError>;

}  // namespace quib::toml
