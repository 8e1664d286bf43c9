// The TOML 1.1 reader: UTF-8 text in, a Document out, or a one-line error with its span.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "platform/interruption.hpp"
#include "toml/document.hpp"
#include "toml/parse_error.hpp"

namespace quib::toml {

// The size from which a document is refused: offsets and lengths in the tree are 32-bit, and a
// string's length keeps a flag in its top bit.
inline constexpr std::size_t max_document_bytes = std::size_t{1} << 31;
inline constexpr std::string_view document_too_large_text = "documents of 2 GiB or more are not supported";

// Reads `text` (less than max_document_bytes) as a TOML 1.1 document, which borrows `text`. Bytes
// that are not UTF-8 are a syntax error. A document whose tree would take more memory than its
// budget (a multiple of the text's size) is refused too, where the budget ran out.
std::expected<Document, ParseError> read_toml(std::string_view text);
// The same, asking `interrupted` every few megabytes of text; a stop ends the read with platform::Interrupted.
std::expected<Document, ReadFailure> read_toml(std::string_view text, const platform::InterruptionCheck& interrupted);

}  // namespace quib::toml
