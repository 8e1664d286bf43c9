// Reading the configuration file whole into memory as UTF-8 text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quib::configuration {

// Why the file could not be read: an OS error number, or one of two fixed conditions.
struct FileError {
    enum class Kind { Os, NulInPath, InvalidUtf8 };
    Kind kind = Kind::Os;
    int os_error = 0;

    // "<C library text> (os error <n>)", or the fixed text of the condition.
    std::string text() const;
};

// The whole file at `path` (used unchanged, relative to the current directory), checked to be
// valid UTF-8 and otherwise unaltered.
std::expected<std::string, FileError> read_config_text(std::string_view path);

}  // namespace quib::configuration
