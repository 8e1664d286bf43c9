// print_stdout: gathering writes of the printed pieces.
#include "driver/stdout_writer.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "boundary/internal_fault.hpp"
#include "text/os_error.hpp"

namespace quib {
namespace {

std::mutex stdout_lock;

// How long a write waits for a pipe that takes nothing before asking whether to stop.
constexpr int poll_milliseconds = 100;

[[noreturn]] void print_failed(int os_error) {
    internal_fault("failed printing to stdout: " + text::os_error_text(os_error));
}

// Where the bytes go: fd 1 itself, or, when it is a pipe, a non-blocking descriptor of our own
// for the same pipe. A blocking write to a full pipe ends only when a signal arrives during it,
// so a Ctrl-C that came a moment before would be lost and the call would hang; on a descriptor
// of our own the wait is a poll that asks whether to stop every 100 ms. fd 1's own flags, which
// other code shares, are left alone.
class Destination {
public:
    Destination() {
        struct stat about {};
        if (::fstat(STDOUT_FILENO, &about) != 0 || !S_ISFIFO(about.st_mode)) return;
        own_ = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~Destination() {
        if (own_ >= 0) ::close(own_);
    }
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    int fd() const noexcept { return own_ >= 0 ? own_ : STDOUT_FILENO; }
    bool polled() const noexcept { return own_ >= 0; }

private:
    int own_ = -1;
};

}  // namespace

bool print_stdout(std::span<const std::string_view> pieces, const platform::InterruptionCheck& interrupted) {
    const std::lock_guard hold(stdout_lock);
    const Destination to;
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
        const ssize_t n = ::writev(to.fd(), vectors.data(), static_cast<int>(vectors.size()));
        if (n < 0) {
            if (errno == EAGAIN && to.polled()) {
                pollfd ready{to.fd(), POLLOUT, 0};
                const int polled = ::poll(&ready, 1, poll_milliseconds);
                if (polled < 0 && errno != EINTR) print_failed(errno);
                if (polled <= 0 && interrupted()) return false;
                continue;
            }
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
        if (!to.polled() && static_cast<std::size_t>(n) < asked && interrupted()) return false;
    }
}

}  // namespace quib
