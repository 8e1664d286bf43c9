// The standard-error report of an internal fault.
#include "internal_fault.hpp"

#include <unistd.h>

namespace quib {

void report_fault(const std::string& message, const std::source_location& where) {
    std::string text = "internal fault at ";
    text += where.file_name();
    text += ':';
    text += std::to_string(where.line());
    text += ":\n";
    text += message;
    text += '\n';
    // Best effort: a report that cannot be written is not reported again.
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void internal_fault(std::string message, std::source_location where) {
    report_fault(message, where);
    throw InternalFault(std::move(message));
}

}  // namespace quib
