// The stack's extent on Linux (glibc and musl): the main thread's from the process's stack
// limit, any thread's from pthread_getattr_np. Unknown on other systems.
#include "platform/thread_stack.hpp"

#if defined(__linux__)
#include <pthread.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#endif

namespace quib::platform {

#if defined(__linux__)
namespace {

// The lowest address of this thread's stack from the thread's attributes. For the main thread
// glibc finds it by reading and parsing /proc/self/maps, so main_thread_low_end comes first.
std::optional<std::uintptr_t> attribute_low_end() noexcept {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::nullopt;
    void* low = nullptr;
    std::size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || low == nullptr) return std::nullopt;
    return reinterpret_cast<std::uintptr_t>(low);
}

// The main thread's stack grows on demand to RLIMIT_STACK below its top, and the kernel keeps
// other mappings out of that range. The top is the end of the page that holds the program's
// file name, the first thing the kernel copies there (AT_EXECFN). Counted conservatively: at
// most 16 MiB and less a margin; unknown (so that the attributes decide) without a finite limit
// or when this frame does not lie in that range.
std::optional<std::uintptr_t> main_thread_low_end() noexcept {
    if (::getpid() != static_cast<pid_t>(::syscall(SYS_gettid))) return std::nullopt;
    rlimit limit{};
    if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    const auto name = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (name == nullptr) return std::nullopt;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t name_end = reinterpret_cast<std::uintptr_t>(name) + std::strlen(name) + 1 + sizeof(void*);
    const std::uintptr_t top = (name_end + page - 1) & ~(page - 1);
    constexpr std::uintptr_t margin = 64 * 1024;
    const std::uintptr_t size = std::min<std::uintptr_t>(limit.rlim_cur, std::uintptr_t{16} << 20);
    char here;
    const auto sp = reinterpret_cast<std::uintptr_t>(&here);
    if (size <= margin || sp >= top || top - sp >= size - margin) return std::nullopt;
    return top - size + margin;
}

}  // namespace

std::optional<std::uintptr_t> thread_stack_low_end() noexcept {
    if (const auto low = main_thread_low_end()) return low;
    return attribute_low_end();
}
#else
std::optional<std::uintptr_t> thread_stack_low_end() noexcept { return std::nullopt; }
#endif

}  // namespace quib::platform
