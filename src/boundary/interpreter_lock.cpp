// Releasing the interpreter lock around blocking work, and running signal handlers meanwhile.
#include "interpreter_lock.hpp"

#include "internal_fault.hpp"

namespace quib {

InterpreterLock::Release::Release(InterpreterLock& lock) noexcept : lock_(lock) {
    lock_.saved_ = PyEval_SaveThread();
}

InterpreterLock::Release::~Release() noexcept(false) {
    // Null when a fault unwound while the lock was taken back: it is held already.
    if (PyThreadState* saved = std::exchange(lock_.saved_, nullptr)) PyEval_RestoreThread(saved);
}

bool InterpreterLock::signals_raised() {
    if (interruption_) return true;
    PyThreadState* const saved = std::exchange(saved_, nullptr);
    if (saved) PyEval_RestoreThread(saved);
    if (PyErr_CheckSignals() < 0) {
        PyObject* raised = PyErr_GetRaisedException();
        // A handler that failed without an exception still asked to stop.
        interruption_ = raised ? PyErr::captured(Object::steal(raised))
                               : PyErr::pending(PyExc_SystemError, "signal handler failed without an exception");
    }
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
