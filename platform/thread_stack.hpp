// Where the calling thread's stack ends, where the system can say.
#pragma once

#include <cstdint>
#include <optional>

namespace quib::platform {

// The lowest address of the calling thread's stack, or nothing where the system cannot tell.
// On Linux the main thread's answer comes from /proc/self/maps: ask once per thread.
std::optional<std::uintptr_t> thread_stack_low_end() noexcept;

}  // namespace quib::platform
