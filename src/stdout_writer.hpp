// Printing to the process's standard output descriptor directly, bypassing sys.stdout.
#pragma once

#include <string_view>

namespace quib {

// Writes `text` whole to file descriptor 1 before returning (nothing is kept in a buffer),
// holding the process-wide standard-output lock meanwhile. A write that fails (a closed pipe, a
// full disk) is an internal fault "failed printing to stdout: <OS error text>"; whatever was
// written before it stays written.
void print_stdout(std::string_view text);

}  // namespace quib
