// Printing to the process's standard output descriptor directly, bypassing sys.stdout.
//
// Outside a notebook the summary is written to fd 1 itself, not through sys.stdout: the writes
// need no Python object, so they run with the interpreter lock released, table by table as the
// summary is rendered, and the call returns as soon as the bytes are with the system; a pipe that
// nobody reads yet delays it only once the pipe is full, and then Ctrl-C still ends it. A caller
// that replaces sys.stdout therefore does not capture it. In a notebook kernel fd 1 does not
// reach the cell intact, so the summary goes to the kernel's stream instead (kernel_stream.hpp).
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
