// SignalPace: the interpreter's signal handlers asked between pieces of argument work.
#include "driver/signal_pace.hpp"

#include <utility>

#include "boundary/internal_fault.hpp"
#include "boundary/interpreter_lock.hpp"

namespace quib {

bool SignalPace::stop_after(std::size_t values) {
    done_ += values;
    if (raised_ || done_ < next_) return stopped();
    next_ = done_ + step;
    raised_ = run_signal_handlers();
    return stopped();
}

PyErr SignalPace::take_raised() {
    if (!raised_) internal_fault("a stop was reported but no signal handler raised");
    PyErr error = std::move(*raised_);
    raised_.reset();
    return error;
}

}  // namespace quib
