// Printing the summary of a loaded configuration for one call.
#pragma once

#include <expected>

#include "configuration/structs.hpp"
#include "boundary/interpreter_lock.hpp"
#include "driver/run_error.hpp"

namespace quib {

// Prints the summary. In a notebook kernel (sys.stdout is the kernel's stream) the text is handed
// to that stream in whole characters, with the interpreter lock held, and flushed before the call
// returns, so the cell shows exactly what a terminal would. Elsewhere it goes to fd 1: the signal
// handlers run before each batch, each write runs with the interpreter lock released, and the
// call returns once its bytes are written, whenever the reader takes them.
std::expected<void, RunError> print_summary(const configuration::Configuration& configuration,
                                            InterpreterLock& lock);

}  // namespace quib
