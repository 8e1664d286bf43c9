// Turning a file's text into a Configuration, with positioned errors.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "configuration/config_error.hpp"
#include "configuration/structs.hpp"
#include "toml/document.hpp"
#include "toml/reader.hpp"

namespace quib::configuration {

// Parses `text` as TOML and maps it onto the records. Entries are read in document order and the
// first failure wins; every error leaving here carries what its report quotes of `text`.
std::expected<Configuration, ConfigError> parse_configuration(std::string_view text);
// The same, asking `interrupted` every few megabytes of text read and every million values mapped;
// a stop ends the load with platform::Interrupted.
std::expected<Configuration, LoadFailure> parse_configuration(std::string_view text, const platform::InterruptionCheck& interrupted);

// Reads `text` as TOML, asking `interrupted` as parse_configuration does; a syntax error carries
// what its report quotes of `text`.
std::expected<toml::Document, LoadFailure> read_document(std::string_view text, const platform::InterruptionCheck& interrupted);

// Maps a document already read from `text` onto the records, as parse_configuration does.
std::expected<Configuration, LoadFailure> configuration_from(const toml::Document& document, std::string_view text,
                                                             const platform::InterruptionCheck& interrupted);

// Maps a document as configuration_from does but goes on after a value that fails: that field
// keeps its default and its error, each with its keys from the root and what its report quotes of
// `text`, is added to `errors` in document order. Inside the `load` section's variant an error
// stays at the value that failed instead of moving to the section. Only an interruption fails.
std::expected<Configuration, LoadFailure> configuration_from(const toml::Document& document, std::string_view text,
                                                             const platform::InterruptionCheck& interrupted,
                                                             std::vector<ConfigError>& errors);

}  // namespace quib::configuration
