// Ctrl-C while a toolkit call's arguments are made or released: a list of tens of millions of
// values takes seconds either way, and no Python code runs meanwhile to notice a signal.
#pragma once

#include <cstddef>
#include <optional>

#include "boundary/py_err.hpp"

namespace quib {

// Runs the interpreter's signal handlers once per `step` values, as loading asks between the
// pieces of its work. Used with the interpreter lock held, on the calling thread: the handlers
// run at once (on the main thread; elsewhere the interpreter runs none).
class SignalPace {
public:
    static constexpr std::size_t step = std::size_t{1} << 20;

    // True when a handler raised, now or before: its exception is kept for take_raised and
    // every later question is answered true without asking again.
    bool stop_after(std::size_t values);
    bool stopped() const noexcept { return raised_.has_value(); }
    // The exception a handler raised (stopped() must be true), to reach the caller unchanged.
    PyErr take_raised();

private:
    std::size_t done_ = 0;
    std::size_t next_ = step;
    std::optional<PyErr> raised_;
};

}  // namespace quib
