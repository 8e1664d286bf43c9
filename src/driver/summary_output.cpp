// print_summary: the summary's pieces to a notebook kernel's stream or to file descriptor 1.
#include "driver/summary_output.hpp"

#include <span>
#include <string_view>

#include "driver/kernel_stream.hpp"
#include "driver/stdout_writer.hpp"
#include "summary/summary.hpp"

namespace quib {

// kernel_stream can fail in two ways. A failed lookup ends the call as a RunError. A value that
// tests false means there is no notebook kernel, so the summary goes to fd 1 below.
std::expected<void, RunError> print_summary(const configuration::Configuration& configuration,
                                            InterpreterLock& lock) {
    auto stream = kernel_stream();
    if (!stream) return std::unexpected(RunError(std::move(stream.error())));
    if (*stream) {
        KernelStreamWriter kernel(std::move(*stream), lock);
        const bool printed = summary::print_summary(configuration, [&](std::span<const std::string_view> pieces) {
            return kernel.write(pieces);
        });
        // finish runs only when every batch was written, because the || stops at the first false.
        // The writer's kept error becomes the interrupted error either way.
        if (!printed || !kernel.finish()) return std::unexpected(RunError::interrupted(kernel.take_error()));
        return {};
    }
    const bool printed = summary::print_summary(configuration, [&](std::span<const std::string_view> pieces) {
        // A handler that already raised stops printing before the lock is released for another
        // batch.
        if (lock.signals_raised()) return false;
        return lock.released([&] { return print_stdout(pieces, lock.interruption_check()); });
    });
    // The exception that the lock kept from the signal handlers is what reaches the caller.
    if (!printed) return std::unexpected(RunError::interrupted(lock.take_interruption()));
    return {};
}

}  // namespace quib
