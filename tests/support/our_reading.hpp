// What our TOML reader makes of some bytes, in the JSON envelope that compare_documents.py reads.
#pragma once

#include <string>
#include <string_view>

namespace quib::oracle {

// {"utf8": false} when the bytes are not UTF-8 (they are refused before the reader, as the file
// reader does); {"document": <tagged JSON>} when the reader accepts them; otherwise
// {"error": {"message": ..., "at": <byte offset where the error's span starts>}}.
std::string our_reading(std::string_view bytes);

}  // namespace quib::oracle
