// Whether the current thread holds the interpreter lock, asked of the interpreter itself.
#include "boundary/object.hpp"

#include <dlfcn.h>

namespace quib {
namespace {

// The current thread state, without the fatal error that PyThreadState_Get raises when there is
// none: null while the thread does not hold the lock. Public from 3.13 on as
// PyThreadState_GetUnchecked, before that as _PyThreadState_UncheckedGet, and in neither case in
// the limited API: looked up at run time, so that the module keeps to the stable ABI's symbols.
// Where neither can be found, the lock counts as held, as it always is outside of shutdown.
using CurrentThreadState = void* (*)();

CurrentThreadState current_thread_state() noexcept {
    static const CurrentThreadState found = [] {
        void* function = ::dlsym(RTLD_DEFAULT, "PyThreadState_GetUnchecked");
        if (!function) function = ::dlsym(RTLD_DEFAULT, "_PyThreadState_UncheckedGet");
        return reinterpret_cast<CurrentThreadState>(function);
    }();
    return found;
}

}  // namespace

bool this_thread_holds_the_lock() noexcept {
    const CurrentThreadState current = current_thread_state();
    return !current || current() != nullptr;
}

}  // namespace quib
