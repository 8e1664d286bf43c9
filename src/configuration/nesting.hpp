// A quick lexical pass that measures how deeply a TOML text nests tables and arrays, so that
// hostile files are refused before the parser (which recurses per level) sees them.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quib::configuration {

// Deepest nesting of tables and arrays that the parsed tree may have.
inline constexpr std::size_t max_nesting_depth = 1000;

struct NestingScan {
    std::size_t deepest_brackets = 0;  // open [ and { inside values
    std::size_t deepest_tree = 0;      // tables and arrays from the root, dotted keys included
    // Byte offset of the first place where the tree grows past the limit.
    std::optional<std::size_t> too_deep_at;
};

// Never rejects by mistake what the parser would accept within the limit: malformed text is
// only scanned loosely and left to the parser to report.
NestingScan scan_nesting(std::string_view text, std::size_t limit = max_nesting_depth);

// Stack that parsing and destroying a tree of this nesting needs, with a wide margin.
std::size_t parser_stack_bytes(const NestingScan& scan) noexcept;

}  // namespace quib::configuration
