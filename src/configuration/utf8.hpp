// UTF-8 checks and code-point counting over byte strings.
#pragma once

#include <cstddef>
#include <string_view>

namespace quib::configuration {

bool is_valid_utf8(std::string_view bytes) noexcept;

// Number of code points in valid UTF-8 (continuation bytes are not counted).
std::size_t count_code_points(std::string_view utf8) noexcept;

// Byte length of the first `count` code points of valid UTF-8 (all of it if shorter).
std::size_t byte_length_of_code_points(std::string_view utf8, std::size_t count) noexcept;

}  // namespace quib::configuration
