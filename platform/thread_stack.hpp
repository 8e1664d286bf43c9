// Where the calling thread's stack ends, where the system can say.
#pragma once

#include <cstdint>
#include <optional>

namespace quib::platform {

// The lowest address of the calling thread's stack that code may count on, or nothing where the
// system cannot tell. Finding it can be costly: ask once per thread.
std::optional<std::uintptr_t> thread_stack_low_end() noexcept;

}  // namespace quib::platform
