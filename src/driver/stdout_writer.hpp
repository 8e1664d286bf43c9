// Printing to the process's standard output descriptor directly, bypassing sys.stdout.
#pragma once

#include <span>
#include <string_view>

#include "platform/interruption.hpp"

namespace quib {

// Writes the concatenation of `pieces` whole to file descriptor 1 before returning (nothing is
// kept in a buffer), holding the process-wide standard-output lock meanwhile. Plain C++: it
// touches no Python object, so it may run with the interpreter lock released. A write
// interrupted by a signal (it fails with EINTR or comes back short), and every 100 ms of waiting
// for a pipe that takes nothing, asks `interrupted`; when that says stop, the rest is not
// written and the result is false. A write that fails (a closed pipe, a full disk) is an internal
// fault "failed printing to stdout: <OS error text>"; whatever was written before it stays
// written.
bool print_stdout(std::span<const std::string_view> pieces, const platform::InterruptionCheck& interrupted);

}  // namespace quib
