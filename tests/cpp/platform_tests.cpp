// Unit tests of the platform wrappers: the error texts and the calling thread's stack end.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/os_error_text.hpp"
#include "platform/thread_stack.hpp"

using quib::platform::os_error_text;
using quib::platform::thread_stack_low_end;

TEST(OsErrorText, KnownNumbersReadAsTheCLibraryDescribesThem) {
    for (const int code : {ENOENT, EISDIR, ENOSPC, EPIPE}) EXPECT_EQ(os_error_text(code), std::strerror(code)) << code;
}

TEST(OsErrorText, UnknownNumberIsNamed) { EXPECT_EQ(os_error_text(123456), "Unknown error 123456"); }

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
