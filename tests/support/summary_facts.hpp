// The summary's rows as JSON text, for the summary fuzzer's check that every row is whole.
#pragma once

#include "configuration/structs.hpp"
#include "summary/json_writer.hpp"

namespace quib::support {

// Writes the summary's rows as data into `out`, in the printed order: an array with one object
// per row, {"section", "key", "value", "default", "differs_from_default", "description"}, the
// values in their JSON form and the description null for a key without one.
void write_summary_facts(const configuration::Configuration& configuration, summary::JsonWriter& out);

}  // namespace quib::support
