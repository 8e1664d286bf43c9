// read_config_text: open, size, read to the end, close on every path, check UTF-8.
#include "configuration/file_text.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "configuration/utf8.hpp"
#include "platform/os_error_text.hpp"

namespace quib::configuration {
namespace {

// Closes the descriptor when the read is done, whatever the outcome.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

FileError os_error(int code) { return FileError{FileError::Kind::Os, code}; }

}  // namespace

std::string FileError::text() const {
    switch (kind) {
        case Kind::NulInPath:
            return "file name contained an unexpected NUL byte";
        case Kind::InvalidUtf8:
            return "stream did not contain valid UTF-8";
        case Kind::Interrupted:
            return "interrupted";
        case Kind::Os:
            break;
    }
    std::string out = platform::os_error_text(os_error);
    out += " (os error ";
    out += std::to_string(os_error);
    out += ')';
    return out;
}

std::expected<std::string, FileError> read_config_text(std::string_view path, const InterruptionCheck& interrupted) {
    const FileError stopped{FileError::Kind::Interrupted};
    if (path.find('\0') != std::string_view::npos) {
        return std::unexpected(FileError{FileError::Kind::NulInPath});
    }
    const std::string c_path(path);
    int fd;
    while ((fd = ::open(c_path.c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
        if (errno != EINTR) return std::unexpected(os_error(errno));
        if (interrupted()) return std::unexpected(stopped);
    }
    const FileDescriptor file(fd);

    // The announced size plus one byte, so that the read which finds the end needs no growth.
    struct stat info {};
    std::size_t capacity = 8192;
    if (::fstat(file.get(), &info) == 0 && info.st_size > 0) {
        capacity = static_cast<std::size_t>(info.st_size) + 1;
    }
    std::string text(capacity, '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == text.size()) text.resize(text.size() * 2);
        const ssize_t got = ::read(file.get(), text.data() + used, text.size() - used);
        if (got < 0) {
            if (errno != EINTR) return std::unexpected(os_error(errno));
            if (interrupted()) return std::unexpected(stopped);
            continue;
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    text.resize(used);

    if (!is_valid_utf8(text)) {
        return std::unexpected(FileError{FileError::Kind::InvalidUtf8});
    }
    return text;
}

}  // namespace quib::configuration
