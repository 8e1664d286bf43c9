// The JSON Schema of a whole configuration document, for editors and validators, read from the
// key table of every record.
#pragma once

#include <string>

namespace quib::schema {

// A draft 2020-12 schema of the document, indented by two spaces: every section and key in
// declared order, each key with its JSON type (integers with the range of their field width),
// its default when it has one and its description; a union's tag (`model_type` in `load`) as the
// constant that names its variant, required; additional properties refused at every level, so
// that a misspelt key stands out.
std::string document_schema_text();

}  // namespace quib::schema
