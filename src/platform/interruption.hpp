// The question plain code asks when a blocking system call was interrupted by a signal.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <utility>
#include <variant>

namespace quib::platform {

// Called after a system call failed with EINTR (and between pieces of long work): true means
// "stop now", because whoever handles the signal wants the call to end; false means "carry on".
// The caller keeps whatever made it say stop.
using InterruptionCheck = std::function<bool()>;

// For callers that handle no signals: every interrupted call is retried.
inline bool never_stop() { return false; }

// What long work returns when the check said stop. Whoever handed out the check keeps the reason.
struct Interrupted {};

// The failure of work that asks an interruption check: its own error, or the stop it was told.
template <class Error>
using Interruptible = std::variant<Error, Interrupted>;

// The result of such work whose check never says stop, its failure as the error it can only be.
template <class T, class Error>
std::expected<T, Error> never_interrupted(std::expected<T, Interruptible<Error>>&& result) {
    if (!result) return std::unexpected(std::get<Error>(std::move(result.error())));
    return std::move(*result);
}

// Asks a check between the pieces of long work, once per `step` units done (bytes read, values
// mapped): often enough that a stop takes effect soon, seldom enough to cost nothing measurable.
class PacedCheck {
public:
    PacedCheck(const InterruptionCheck& check, std::size_t step) : check_(check), step_(step), next_(step) {}

    // True when the work is to stop. Asks the check when `done` units (counted from the start)
    // have reached the next step; once it said stop, stays true without asking again.
    bool stop_at(std::size_t done) {
        if (done < next_ || stopped_) return stopped_;
        next_ = done + step_;
        stopped_ = check_();
        return stopped_;
    }
    // As stop_at, with the units counted here: `units` more are done.
    bool stop_after(std::size_t units) { return stop_at(done_ += units); }

private:
    const InterruptionCheck& check_;
    std::size_t step_;
    std::size_t next_;
    std::size_t done_ = 0;
    bool stopped_ = false;
};

}  // namespace quib::platform
