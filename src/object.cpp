// Whether the current thread holds the interpreter lock, asked of the interpreter itself.
#include "object.hpp"

#include <dlfcn.h>

namespace quib {
namespace {

// PyGILState_Check is public but outside the limited API, and has been in every CPython since
// 3.4; it is looked up at run time so that the module keeps to the stable ABI's symbols. Where it
// cannot be found, the lock counts as held, as it always is outside of shutdown.
using LockCheck = int (*)();

LockCheck lock_check() noexcept {
    static const LockCheck found = reinterpret_cast<LockCheck>(::dlsym(RTLD_DEFAULT, "PyGILState_Check"));
    return found;
}

}  // namespace

bool this_thread_holds_the_lock() noexcept {
    const LockCheck check = lock_check();
    return !check || check() != 0;
}

}  // namespace quib
