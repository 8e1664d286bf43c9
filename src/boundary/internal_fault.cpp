// The standard-error report of an internal fault.
#include "boundary/internal_fault.hpp"

#include <charconv>

#include <unistd.h>

namespace quib {

// Loops because write may take fewer bytes than asked; a failure (including an interrupted call,
// which returns -1) or a zero-byte write ends it, and the rest is dropped.
void write_stderr(std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void report_fault(std::string_view message, const std::source_location& where) noexcept {
    // Room for the decimal digits of any line number, so to_chars succeeds and digits.ptr marks
    // their end.
    char line[24];
    const auto digits = std::to_chars(line, line + sizeof line, where.line());
    write_stderr("internal fault at ");
    write_stderr(where.file_name());
    write_stderr(":");
    write_stderr(std::string_view(line, static_cast<std::size_t>(digits.ptr - line)));
    write_stderr(":\n");
    write_stderr(message);
    write_stderr("\n");
}

void internal_fault(std::string message, std::source_location where) {
    // Reports here, with the caller's location, before the fault unwinds.
    report_fault(message, where);
    throw InternalFault(std::move(message));
}

}  // namespace quib
