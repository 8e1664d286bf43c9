// The standard-error report of an internal fault.
#include "internal_fault.hpp"

#include <unistd.h>

namespace quib {

// write may take fewer bytes than asked, so the loop writes the rest. A failed or zero-byte write,
// EINTR included, drops the remaining text instead of retrying.
void write_stderr(std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void report_fault(const std::string& message, const std::source_location& where) {
    std::string text = "internal fault at ";
    text += where.file_name();
    text += ':';
    text += std::to_string(where.line());
    text += ":\n";
    text += message;
    text += '\n';
    write_stderr(text);
}

// The report is written here because fault_barrier's InternalFault handler does not report it
// again.
void internal_fault(std::string message, std::source_location where) {
    report_fault(message, where);
    throw InternalFault(std::move(message));
}

}  // namespace quib
