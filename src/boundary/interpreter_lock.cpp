// Releasing the interpreter lock around blocking work, and running signal handlers meanwhile.
#include "boundary/interpreter_lock.hpp"

#include "boundary/internal_fault.hpp"

namespace quib {

InterpreterLock::Release::Release(InterpreterLock& lock) noexcept : lock_(lock) {
    lock_.saved_ = PyEval_SaveThread();
}

InterpreterLock::Release::~Release() noexcept(false) {
    // Null when a fault unwound while the lock was taken back: it is held already.
    if (PyThreadState* saved = std::exchange(lock_.saved_, nullptr)) PyEval_RestoreThread(saved);
}

std::optional<PyErr> run_signal_handlers() {
    if (PyErr_CheckSignals() == 0) return std::nullopt;
    PyObject* raised = PyErr_GetRaisedException();
    // A handler that failed without an exception still asked to stop.
    return raised ? PyErr::captured(Object::steal(raised))
                  : PyErr::pending(PyExc_SystemError, "signal handler failed without an exception");
}

bool InterpreterLock::signals_raised() {
    if (interruption_) return true;
    PyThreadState* const saved = std::exchange(saved_, nullptr);
    if (saved) PyEval_RestoreThread(saved);
    interruption_ = run_signal_handlers();
    if (saved) saved_ = PyEval_SaveThread();
    return interruption_.has_value();
}

PyErr InterpreterLock::take_interruption() {
    if (!interruption_) internal_fault("an interruption was reported but none was kept");
    PyErr error = std::move(*interruption_);
    interruption_.reset();
    return error;
}

}  // namespace quib
