// The stack's extent through pthread_getattr_np (glibc and musl); unknown on other systems.
#include "platform/thread_stack.hpp"

#if defined(__linux__)
#include <pthread.h>
#endif

namespace quib::platform {

std::optional<std::uintptr_t> thread_stack_low_end() noexcept {
#if defined(__linux__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::nullopt;
    void* low = nullptr;
    std::size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || low == nullptr) return std::nullopt;
    return reinterpret_cast<std::uintptr_t>(low);
#else
    return std::nullopt;
#endif
}

}  // namespace quib::platform
