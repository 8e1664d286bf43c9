// Stack measurement through the thread's attributes, and the helper thread.
#include "configuration/stack_runner.hpp"

#include <pthread.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace quib::configuration {

namespace {

struct StackBounds {
    bool known = false;
    std::uintptr_t bottom = 0;
};

// The lowest address of this thread's stack from the thread's attributes. For the main thread
// glibc finds it by reading and parsing /proc/self/maps, so main_thread_bounds comes first.
StackBounds attribute_bounds() noexcept {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return {};
    void* low = nullptr;
    std::size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || low == nullptr) return {};
    return {true, reinterpret_cast<std::uintptr_t>(low)};
}

// The main thread's stack grows on demand to RLIMIT_STACK below its top, and the kernel keeps
// other mappings out of that range. The top is the end of the page that holds the program's
// file name, the first thing the kernel copies there (AT_EXECFN). Counted conservatively: at
// most 16 MiB and less a margin; unknown (so that the attributes decide) without a finite limit
// or when this frame does not lie in that range.
StackBounds main_thread_bounds() noexcept {
    if (::getpid() != static_cast<pid_t>(::syscall(SYS_gettid))) return {};
    rlimit limit{};
    if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
    const auto name = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (name == nullptr) return {};
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t name_end = reinterpret_cast<std::uintptr_t>(name) + std::strlen(name) + 1 + sizeof(void*);
    const std::uintptr_t top = (name_end + page - 1) & ~(page - 1);
    constexpr std::uintptr_t margin = 64 * 1024;
    const std::uintptr_t size = std::min<std::uintptr_t>(limit.rlim_cur, std::uintptr_t{16} << 20);
    char here;
    const auto sp = reinterpret_cast<std::uintptr_t>(&here);
    if (size <= margin || sp >= top || top - sp >= size - margin) return {};
    return {true, top - size + margin};
}

StackBounds read_stack_bounds() noexcept {
    const StackBounds main = main_thread_bounds();
    return main.known ? main : attribute_bounds();
}

}  // namespace

std::size_t remaining_stack_bytes() noexcept {
    thread_local const StackBounds bounds = read_stack_bounds();
    if (!bounds.known) return 0;
    char here;
    const auto sp = reinterpret_cast<std::uintptr_t>(&here);
    return sp > bounds.bottom ? sp - bounds.bottom : 0;
}

namespace {

void* call_job(void* job) {
    (*static_cast<const std::function<void()>*>(job))();
    return nullptr;
}

}  // namespace

void run_on_new_stack(std::size_t bytes, const std::function<void()>& job) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) throw std::system_error(rc, std::generic_category());
    int rc = pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, call_job, const_cast<std::function<void()>*>(&job));
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start a parser thread");
    pthread_join(thread, nullptr);
}

}  // namespace quib::configuration
