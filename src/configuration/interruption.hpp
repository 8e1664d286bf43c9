// The question plain code asks when a blocking system call was interrupted by a signal.
#pragma once

#include <functional>

namespace quib::configuration {

// Called after a system call failed with EINTR (and between pieces of long work): true means
// "stop now", because whoever handles the signal wants the call to end; false means "carry on".
// The caller keeps whatever made it say stop.
using InterruptionCheck = std::function<bool()>;

// For callers that handle no signals: every interrupted call is retried.
inline bool never_stop() { return false; }

}  // namespace quib::configuration
