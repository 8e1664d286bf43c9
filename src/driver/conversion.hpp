// run_conversion: one run of the conversion toolkit `quib.api` over a loaded configuration.
#pragma once

#include <expected>

#include "configuration/structs.hpp"
#include "driver/run_error.hpp"

namespace quib {

// Imports quib.api, creates one QUIB object and calls config, the load method of the model's
// format (load_onnx), build, accuracy_analysis (only when the section lists inputs) and
// export_quib in that order. The first exception or non-zero return code ends the run. The
// configuration is consumed: each step's record gives up its lists as their Python objects are
// made, so that the two are not held in full at once. The toolkit object is released before this
// returns, on every path.
std::expected<void, RunError> run_conversion(configuration::Configuration&& configuration);

}  // namespace quib
