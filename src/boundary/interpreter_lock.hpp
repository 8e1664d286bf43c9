// Letting other Python threads run while this one waits in a system call, and letting the
// interpreter's signal handlers run when such a call is interrupted.
//
// The module's rule: whatever touches no Python object (opening, reading, parsing and mapping the
// file, and each write of the summary to fd 1) runs with the lock released. A configuration on a
// slow disk, a FIFO or a network mount, or a long parse, then stops no other thread of the
// caller's program; and Ctrl-C still ends the call, because that work asks interruption_check at
// every interrupted wait and every few megabytes, and the handler's KeyboardInterrupt reaches the
// caller unchanged.
#pragma once

#include <optional>
#include <utility>

#include "platform/interruption.hpp"
#include "boundary/py_err.hpp"

namespace quib {

// Runs the interpreter's signal handlers (the lock held): the exception one of them raised, if any.
std::optional<PyErr> run_signal_handlers();

// Used for one call of an exported function, on its thread, created with the interpreter lock
// held. Work run through `released` must touch no Python object; it may ask `interruption_check`
// whether to stop, which takes the lock back for as long as the signal handlers run.
class InterpreterLock {
public:
    InterpreterLock() = default;
    InterpreterLock(const InterpreterLock&) = delete;
    InterpreterLock& operator=(const InterpreterLock&) = delete;

    // Runs `work` with the lock released and holds it again before returning, also when `work`
    // throws.
    template <class Work>
    decltype(auto) released(Work&& work) {
        const Release release(*this);
        return std::forward<Work>(work)();
    }

    // Runs the interpreter's signal handlers (with the lock held, taken back if released). True
    // when one of them raised: its exception is kept for take_interruption and every later
    // question is answered true without asking again.
    bool signals_raised();

    // The check to hand to plain code.
    platform::InterruptionCheck interruption_check() {
        return [this] { return signals_raised(); };
    }

    // The exception a signal handler raised, to reach the caller unchanged.
    PyErr take_interruption();

private:
    class Release {
    public:
        explicit Release(InterpreterLock& lock) noexcept;
        // Taking the lock back during interpreter shutdown ends the thread with a forced unwind,
        // which must be let out of the destructor.
        ~Release() noexcept(false);
        Release(const Release&) = delete;
        Release& operator=(const Release&) = delete;

    private:
        InterpreterLock& lock_;
    };

    PyThreadState* saved_ = nullptr;  // set while the lock is released
    std::optional<PyErr> interruption_;
};

}  // namespace quib
