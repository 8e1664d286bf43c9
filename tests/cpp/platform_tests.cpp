// Unit tests of the platform wrappers: the calling thread's stack end.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <thread>

#include "platform/thread_stack.hpp"

using quib::platform::thread_stack_low_end;

#if defined(__linux__)
// The stack end lies below a local of the calling thread and within the thread's stack size.
void expect_stack_end_below_here(std::uintptr_t limit) {
    char here;
    const std::optional<std::uintptr_t> low = thread_stack_low_end();
    ASSERT_TRUE(low.has_value());
    const auto address = reinterpret_cast<std::uintptr_t>(&here);
    EXPECT_LT(*low, address);
    EXPECT_LT(address - *low, limit);
}

TEST(ThreadStack, LowEndOfMainAndOfOtherThreads) {
    expect_stack_end_below_here(std::uintptr_t{1} << 32);
    std::thread([] { expect_stack_end_below_here(std::uintptr_t{64} << 20); }).join();
}
#endif
