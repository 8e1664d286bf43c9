// forced_unwind: the exception by which the C library unwinds a cancelled or exiting thread,
// which a catch-all handler must let through. Only libstdc++ names it; elsewhere it is a type that
// is never thrown, so that a handler for it compiles and never matches.
//
// libc++abi gives the unwind no type: it reaches catch (...) as a foreign exception (one that no
// C++ throw made), and `throw;` would start it again as an ordinary exception, which finds no
// handler and terminates. Every catch-all therefore begins with continue_forced_unwind(), which
// under libc++abi resumes a foreign exception's unwinding where it stopped, as libstdc++'s rethrow
// does, and does nothing under libstdc++, whose handler for forced_unwind came first.
#pragma once

#include <cxxabi.h>

#if defined(_LIBCPP_VERSION) && !defined(__GLIBCXX__)
#include <cstddef>
#include <exception>
#include <unwind.h>

extern "C" void* __cxa_get_globals();
#endif

namespace quib::platform {

#if defined(__GLIBCXX__)
using forced_unwind = abi::__forced_unwind;
inline void continue_forced_unwind() {}
#else
struct forced_unwind {};

#if defined(_LIBCPP_VERSION)
namespace detail {
// The C++ ABI's per-thread record starts with the caught exceptions' stack, whose top is an
// exception header; the header ends with the unwinder's record and is followed by the thrown
// object. libc++abi keeps a caught foreign exception there too, as the header that would end
// at its unwinder's record. The header's size is measured once on a thrown int.
inline void*& caught_exception_header() { return *static_cast<void**>(__cxa_get_globals()); }

inline std::ptrdiff_t exception_header_size() {
    static const std::ptrdiff_t size = [] {
        try {
            throw 0;
        } catch (int& thrown) {
            return reinterpret_cast<char*>(&thrown) - static_cast<char*>(caught_exception_header());
        }
    }();
    return size;
}
}  // namespace detail
#endif

// Called only inside a catch-all handler.
inline void continue_forced_unwind() {
#if defined(_LIBCPP_VERSION)
    if (abi::__cxa_current_exception_type() != nullptr) return;  // a C++ exception
    std::ptrdiff_t header_size = detail::exception_header_size();
    void* header = detail::caught_exception_header();
    if (header == nullptr) return;
    auto* unwinding = reinterpret_cast<_Unwind_Exception*>(static_cast<char*>(header) + header_size) - 1;
    // Off the stack of caught exceptions, as a rethrow takes it: leaving the handler does not
    // delete it.
    detail::caught_exception_header() = nullptr;
    _Unwind_Resume_or_Rethrow(unwinding);
    std::terminate();
#endif
}
#endif

}  // namespace quib::platform
