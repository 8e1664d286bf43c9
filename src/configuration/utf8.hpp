// UTF-8 checks and code-point counting over byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quib::configuration {

struct DecodedCodePoint {
    std::uint32_t code_point;
    std::size_t length;  // bytes taken; 0 when the bytes at that place are not well-formed UTF-8
};

// The code point that starts at bytes[i] (i < bytes.size()).
DecodedCodePoint decode_code_point(std::string_view bytes, std::size_t i) noexcept;

bool is_valid_utf8(std::string_view bytes) noexcept;

// Number of code points in valid UTF-8 (continuation bytes are not counted).
std::size_t count_code_points(std::string_view utf8) noexcept;

// Byte length of the first `count` code points of valid UTF-8 (all of it if shorter).
std::size_t byte_length_of_code_points(std::string_view utf8, std::size_t count) noexcept;

}  // namespace quib::configuration
