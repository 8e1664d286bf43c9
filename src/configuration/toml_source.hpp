// Byte offsets in the file text of the parser's positions, which count lines and code points.
#pragma once

#include <cstddef>
#include <string_view>

#include "configuration/config_error.hpp"
#include "configuration/toml.hpp"

namespace quib::configuration {

// Byte offset of a parser position (1-based line, 1-based column in code points). The parser
// does not count a byte-order mark as a column.
std::size_t byte_offset(std::string_view text, const toml::source_position& at);

// The bytes of a parser region; a region without an end is empty at its start.
ByteSpan byte_span(std::string_view text, const toml::source_region& where);

}  // namespace quib::configuration
