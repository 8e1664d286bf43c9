// What a person wants to know about a configuration beyond loading it: the keys the loader
// passes over without a word, and the input files the conversion will open.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/config_error.hpp"
#include "configuration/structs.hpp"

namespace quib::configuration {

// A key that the configuration does not define, at the root (a section) or inside a section.
struct UnknownKey {
    std::vector<std::string> keys;   // from the root, the unknown key last
    ByteSpan span;                   // the key as written
    // The keys defined at that level, in declared order: one list shared by the keys of a level.
    std::shared_ptr<const std::vector<std::string>> known;
};

// A path that the conversion reads, as written or as its default.
struct InputPath {
    std::vector<std::string> keys;  // section, key
    std::string path;
    std::optional<ByteSpan> span;   // the value as written; none for a default
    bool arrays = false;            // read as arrays through NumPy, as the field's row marks it
};

// A value of a known key as written, in a section's table or array form.
struct WrittenValue {
    std::vector<std::string> keys;  // section, key
    ByteSpan span;
};

struct Inspection {
    Configuration configuration;
    std::vector<ConfigError> errors;       // in the mode that goes on after a failure, in document order
    std::vector<UnknownKey> unknown_keys;  // in document order
    std::vector<InputPath> input_paths;    // of the fields the table marks, in declared order
    std::vector<WrittenValue> written;     // every known key of a known section, in document order
};

// Loads `text` exactly as parse_configuration does (same errors), then reads the same parse
// tree for the keys that loading ignores and the positions of the input paths.
std::expected<Inspection, ConfigError> inspect_configuration(std::string_view text);
// The same, asking `interrupted` as parse_configuration does; a stop ends it with
// platform::Interrupted.
std::expected<Inspection, LoadFailure> inspect_configuration(std::string_view text, const platform::InterruptionCheck& interrupted);

// The same, going on after a value that fails as the configuration_from that collects errors
// does: the errors are in `errors`, their fields at their defaults. A syntax error still ends it.
std::expected<Inspection, LoadFailure> inspect_all_of_configuration(std::string_view text,
                                                                    const platform::InterruptionCheck& interrupted);

}  // namespace quib::configuration
