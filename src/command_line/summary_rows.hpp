// The configuration summary's rows as Python objects.
#pragma once

#include "configuration/structs.hpp"
#include "boundary/object.hpp"

namespace quib::command_line {

// A list of SummaryRow, one per row of the summary in the printed order: section, key, the value
// and the default as Python objects in their JSON form (what json.loads gives for the summary's
// JSON text of them: lists, str, int, bool, float, None for an empty value and for a float that
// is not finite), whether the user set it (the two differ as their JSON forms would), and the
// description or None.
Object summary_rows(const configuration::Configuration& configuration);

}  // namespace quib::command_line
