// What a person wants to know about a configuration beyond loading it: the keys the loader
// passes over without a word, and the input files the conversion will open.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/config_error.hpp"
#include "configuration/key_places.hpp"
#include "configuration/structs.hpp"

namespace quib::configuration {

// A path that the conversion reads, as written or as its default.
struct InputPath {
    std::vector<std::string> keys;  // section, key
    std::string path;
    std::optional<ByteSpan> span;   // the value as written; none for a default
    bool arrays = false;            // read as arrays through NumPy, as the field's row marks it
};

struct Inspection {
    Configuration configuration;
    std::vector<ConfigError> errors;       // in the mode that goes on after a failure, in document order
    std::vector<UnknownKey> unknown_keys;  // in document order
    std::vector<InputPath> input_paths;    // of the fields the table marks, in declared order
    std::vector<WrittenValue> written;     // every known key of a known section, in document order
};

// Loads `text` exactly as parse_configuration does (same errors), with the keys that loading
// passes over and the positions of the input paths, found by the same mapping.
std::expected<Inspection, ConfigError> inspect_configuration(std::string_view text);
// The same, asking `interrupted` as parse_configuration does; a stop ends it with
// platform::Interrupted.
std::expected<Inspection, LoadFailure> inspect_configuration(std::string_view text, const platform::InterruptionCheck& interrupted);

// The same, going on after a value that fails as the configuration_from that collects errors
// does: the errors are in `errors`, their fields at their defaults. A syntax error still ends it.
std::expected<Inspection, LoadFailure> inspect_all_of_configuration(std::string_view text,
                                                                    const platform::InterruptionCheck& interrupted);

}  // namespace quib::configuration
