// A TOML document in the conformance suite's tagged JSON form, for comparing our reader with
// other readers value by value.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "toml/parse_error.hpp"

namespace quib::toml {

// Parses `text` as a TOML document and writes it as tagged JSON: tables as objects (keys in
// document order), arrays as arrays, every scalar as {"type": T, "value": V} with V a string:
//   "string"          the string's content
//   "integer"         decimal, any width the reader keeps ("-5", "18446744073709551615")
//   "float"           shortest text that reads back to the same double ("0.1", "1e+300"),
//                     or "inf", "-inf", "nan", "-nan" (the sign bit of a NaN is kept)
//   "bool"            "true" or "false"
//   "datetime", "datetime-local", "date-local", "time-local"   the literal as written, with a
//                     space or lower-case t between date and time replaced by "T" and a lower-case
//                     z by "Z"
// A syntax error comes back as the reader's error, with its message and span.
std::expected<std::string, ParseError> tagged_json(std::string_view text);

}  // namespace quib::toml
