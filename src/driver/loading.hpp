// Reading and loading the configuration file of one call, with the interpreter lock released.
#pragma once

#include <expected>
#include <string>

#include "configuration/structs.hpp"
#include "boundary/interpreter_lock.hpp"
#include "driver/run_error.hpp"

namespace quib {

// The text of the file at `path`, read with the interpreter lock released, so that a slow or
// blocked file (a FIFO, a network mount) stops no other thread; a signal handler that raises
// meanwhile ends the read with its exception.
std::expected<std::string, RunError> read_file_text(const std::string& path, InterpreterLock& lock);

// The file at `path` read as read_file_text does, then parsed and mapped with the lock released,
// as interruptible as the read.
std::expected<configuration::Configuration, RunError> load_configuration(const std::string& path,
                                                                        InterpreterLock& lock);

}  // namespace quib
