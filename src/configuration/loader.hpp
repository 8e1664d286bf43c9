// Turning a file's text into a Configuration, with positioned errors.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "configuration/config_error.hpp"
#include "configuration/key_places.hpp"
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

// Maps a document already read from `text` onto the records as parse_configuration does: one pass
// that reads every value, whose first error (if any) it reports, with what its report quotes of
// `text`. Where the keys stand is recorded in `places` when it is given.
std::expected<Configuration, LoadFailure> configuration_from(const toml::Document& document, std::string_view text,
                                                             const platform::InterruptionCheck& interrupted,
                                                             KeyPlaces* places = nullptr);

// The same, with every error added to `errors` in document order, each with what its report
// quotes of `text`; their fields keep their defaults. Only an interruption fails.
std::expected<Configuration, LoadFailure> configuration_from(const toml::Document& document, std::string_view text,
                                                             const platform::InterruptionCheck& interrupted,
                                                             std::vector<ConfigError>& errors, KeyPlaces* places = nullptr);

}  // namespace quib::configuration
