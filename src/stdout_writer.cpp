// print_stdout: gathering writes of the printed pieces.
#include "stdout_writer.hpp"

#include <cerrno>
#include <mutex>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "internal_fault.hpp"
#include "text/os_error.hpp"

namespace quib {
namespace {

std::mutex stdout_lock;

[[noreturn]] void print_failed(int os_error) {
    internal_fault("failed printing to stdout: " + text::os_error_text(os_error));
}

}  // namespace

bool print_stdout(std::span<const std::string_view> pieces, const configuration::InterruptionCheck& interrupted) {
    const std::lock_guard hold(stdout_lock);
    // Gathering writes of at most IOV_MAX pieces each; after a short write the next one resumes
    // inside the piece where it stopped.
    std::vector<iovec> vectors;
    vectors.reserve(std::min<std::size_t>(pieces.size(), IOV_MAX));
    std::size_t next = 0;  // first piece not wholly written
    std::size_t skip = 0;  // bytes of pieces[next] already written
    for (;;) {
        while (next < pieces.size() && pieces[next].size() == skip) {
            ++next;
            skip = 0;
        }
        if (next == pieces.size()) return true;
        vectors.clear();
        std::size_t asked = 0;
        for (std::size_t k = next; k < pieces.size() && vectors.size() < IOV_MAX; ++k) {
            const std::string_view piece = k == next ? pieces[k].substr(skip) : pieces[k];
            if (piece.empty()) continue;
            vectors.push_back({const_cast<char*>(piece.data()), piece.size()});
            asked += piece.size();
        }
        const ssize_t n = ::writev(STDOUT_FILENO, vectors.data(), static_cast<int>(vectors.size()));
        if (n < 0) {
            if (errno != EINTR) print_failed(errno);
            if (interrupted()) return false;
            continue;
        }
        if (n == 0) internal_fault("failed printing to stdout: failed to write whole buffer");
        for (std::size_t written = static_cast<std::size_t>(n); written > 0;) {
            const std::size_t step = std::min(written, pieces[next].size() - skip);
            skip += step;
            written -= step;
            if (skip == pieces[next].size()) {
                ++next;
                skip = 0;
            }
        }
        // A blocking write comes back short when a signal arrived after part of it was written.
        if (static_cast<std::size_t>(n) < asked && interrupted()) return false;
    }
}

}  // namespace quib
