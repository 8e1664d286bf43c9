// print_stdout: one write(2) loop per printed piece.
#include "stdout_writer.hpp"

#include <cerrno>
#include <mutex>
#include <unistd.h>

#include "internal_fault.hpp"
#include "text/os_error.hpp"

namespace quib {
namespace {

std::mutex stdout_lock;

[[noreturn]] void print_failed(int os_error) {
    internal_fault("failed printing to stdout: " + text::os_error_text(os_error));
}

}  // namespace

bool print_stdout(std::string_view text, const configuration::InterruptionCheck& interrupted) {
    const std::lock_guard hold(stdout_lock);
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0) {
            if (errno != EINTR) print_failed(errno);
            if (interrupted()) return false;
            continue;
        }
        if (n == 0) internal_fault("failed printing to stdout: failed to write whole buffer");
        p += n;
        left -= static_cast<std::size_t>(n);
        // A blocking write comes back short when a signal arrived after part of it was written.
        if (left > 0 && interrupted()) return false;
    }
    return true;
}

}  // namespace quib
