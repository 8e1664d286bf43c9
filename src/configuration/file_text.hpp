// Reading the configuration file whole into memory as UTF-8 text.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "platform/interruption.hpp"

namespace quib::configuration {

// Why the file could not be read: an OS error number, or one of three fixed conditions.
struct FileError {
    enum class Kind { Os, NulInPath, InvalidUtf8, TooLarge };
    Kind kind = Kind::Os;
    int os_error = 0;

    // "<C library text> (os error <n>)", or the fixed text of the condition: exact texts that
    // callers match on, like the loader's messages.
    std::string text() const;
};

// The whole file at `path` (used unchanged, relative to the current directory), checked to be
// valid UTF-8 and otherwise unaltered. A system call interrupted by a signal asks `interrupted`
// and is retried unless it says stop, which ends the read with platform::Interrupted; so does a stop
// between the pieces of a long read. Memory grows with the bytes read, not with the size the
// file announces, and reading stops at the reader's limit (max_document_bytes, 2 GiB): a file that long or longer (or a stream
// without end, such as /dev/zero) is refused with Kind::TooLarge.
std::expected<std::string, platform::Interruptible<FileError>> read_config_text(std::string_view path,
                                                                              const platform::InterruptionCheck& interrupted);
// The same, every interrupted call retried.
std::expected<std::string, FileError> read_config_text(std::string_view path);

}  // namespace quib::configuration
