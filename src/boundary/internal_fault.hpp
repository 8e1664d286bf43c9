// Internal faults: conditions the module does not treat as error values. They unwind to the
// fault barrier, which raises them as PanicException.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace quib {

class InternalFault {
public:
    explicit InternalFault(std::string message) : message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// Writes the fault report (location and message) to standard error, then throws.
[[noreturn]] void internal_fault(std::string message,
                                 std::source_location where = std::source_location::current());

// Writes text to standard error, best effort: what cannot be written is dropped.
void write_stderr(std::string_view text) noexcept;

// Writes the fault report without throwing and without allocating (for faults that arrive as
// other C++ exceptions, memory exhaustion among them).
void report_fault(std::string_view message, const std::source_location& where) noexcept;

}  // namespace quib
