// Where the keys of a document stand, as mapping it onto the records finds them: the keys it
// passes over, and the values of the keys it reads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/config_error.hpp"
#include "toml/document.hpp"

namespace quib::configuration {

// A key that the configuration does not define, at the root (a section) or inside a section.
struct UnknownKey {
    std::vector<std::string> keys;   // from the root, the unknown key last
    ByteSpan span;                   // the key as written
    // The keys defined at that level, in declared order: one list shared by the keys of a level.
    std::shared_ptr<const std::vector<std::string>> known;
};

// A value of a known key as written, in a section's table or array form.
struct WrittenValue {
    std::vector<std::string> keys;  // section, key
    ByteSpan span;
};

// The value written for a field that names input files (its row's `.input_path()`).
struct InputValue {
    std::string_view section;
    std::string_view key;
    const toml::Node* value;  // in the document that was mapped
};

struct KeyPlaces {
    std::vector<UnknownKey> unknown_keys;  // in document order
    std::vector<WrittenValue> written;     // every known key of a known section, in document order
    std::vector<InputValue> input_values;  // in document order
};

}  // namespace quib::configuration
