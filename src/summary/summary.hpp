// The configuration summary: the heading and one titled table per section.
#pragma once

#include "configuration/structs.hpp"
#include "summary/section_table.hpp"

namespace quib::summary {

// Prints "\n[Configuration Summary]\n\n", then the sections config, load, build,
// accuracy_analysis (only when the configuration has it) and export, each by print_section.
// False when `print` said stop; nothing is printed after that.
bool print_summary(const configuration::Configuration& configuration, const Print& print);

}  // namespace quib::summary
