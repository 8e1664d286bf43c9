// forced_unwind: the exception by which the C library unwinds a cancelled or exiting thread,
// which a catch-all handler must rethrow. Only libstdc++ names it; elsewhere it is a type that
// is never thrown, so that a handler for it compiles and never matches.
#pragma once

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace quib::platform {

#if defined(__GLIBCXX__)
using forced_unwind = abi::__forced_unwind;
#else
struct forced_unwind {};
#endif

}  // namespace quib::platform
