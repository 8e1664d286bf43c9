// read_config_text: open, size, read to the end, close on every path, check UTF-8.
#include "configuration/file_text.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/os_error.hpp"
#include "text/utf8.hpp"
#include "toml/reader.hpp"

namespace quib::configuration {
namespace {

using toml::max_document_bytes;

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

// Reserved ahead of reading, at most; more only as bytes arrive.
constexpr std::size_t max_reserved_bytes = std::size_t{256} << 20;
// Bytes read by one call.
constexpr std::size_t read_piece_bytes = std::size_t{16} << 20;

}  // namespace

std::string FileError::text() const {
    switch (kind) {
        case Kind::NulInPath:
            return "file name contained an unexpected NUL byte";
        case Kind::InvalidUtf8:
            return "stream did not contain valid UTF-8";
        case Kind::TooLarge:
            return std::string(toml::document_too_large_text);
        case Kind::Os:
            break;
    }
    return text::os_error_text(os_error);
}

std::expected<std::string, FileError> read_config_text(std::string_view path) {
    return platform::never_interrupted(read_config_text(path, platform::never_stop));
}

std::expected<std::string, platform::Interruptible<FileError>> read_config_text(std::string_view path,
                                                                              const platform::InterruptionCheck& interrupted) {
    const platform::Interrupted stopped;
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

    // Room for the announced size plus one byte, so that the read which finds the end needs no
    // growth; reserved, not filled, so that a sparse or lying size commits no memory before it is
    // read, and capped, so that a huge announcement costs nothing until the bytes arrive.
    struct stat info {};
    std::size_t announced = 0;
    if (::fstat(file.get(), &info) == 0 && info.st_size > 0) announced = static_cast<std::size_t>(info.st_size);
    // A regular file that is too long already is refused without being read.
    if (S_ISREG(info.st_mode) && announced >= max_document_bytes) return std::unexpected(FileError{FileError::Kind::TooLarge});
    std::string text;
    text.reserve(std::min({announced, max_reserved_bytes, max_document_bytes}) + 1);

    // Reads in pieces of at most `read_piece_bytes`, asking `interrupted` after each piece past the
    // first: a file without end (/dev/zero, a file another process keeps appending to) can always be stopped.
    for (;;) {
        // The limit itself is refused, so no more than that many bytes are ever needed.
        if (text.size() >= max_document_bytes) return std::unexpected(FileError{FileError::Kind::TooLarge});
        // Powers of two as it grows, so that the last step before the limit goes from half the
        // limit to the limit: while it copies, one and a half times the limit at most.
        if (text.size() == text.capacity()) text.reserve(std::min(std::bit_ceil(text.capacity() * 2), max_document_bytes));
        const std::size_t room = std::min({text.capacity() - text.size(), read_piece_bytes, max_document_bytes - text.size()});
        ssize_t got = 0;
        int read_error = 0;
        text.resize_and_overwrite(text.size() + room, [&](char* data, std::size_t size) {
            const std::size_t before = size - room;
            got = ::read(file.get(), data + before, room);
            if (got < 0) read_error = errno;
            return before + static_cast<std::size_t>(std::max<ssize_t>(got, 0));
        });
        if (got < 0) {
            if (read_error != EINTR) return std::unexpected(os_error(read_error));
            if (interrupted()) return std::unexpected(stopped);
            continue;
        }
        if (got == 0) break;
        // Asking takes the interpreter lock back, which may wait for another thread: not for
        // files that one piece holds.
        if (text.size() > read_piece_bytes && interrupted()) return std::unexpected(stopped);
    }

    if (!text::is_valid_utf8(text)) {
        return std::unexpected(FileError{FileError::Kind::InvalidUtf8});
    }
    return text;
}

}  // namespace quib::configuration
