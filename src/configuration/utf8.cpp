// UTF-8 validation with an ASCII fast path, and code-point arithmetic.
#include "configuration/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace quib::configuration {

// The lead byte fixes the length and its payload bits; continuation bytes, 0xC0, 0xC1 and 0xF5 to
// 0xFF as leads give length 0.
DecodedCodePoint decode_code_point(std::string_view bytes, std::size_t i) noexcept {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) return {c, 1};
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return {0, 0};
    }
    // A sequence cut off by the end of the text fails instead of reading past it.
    if (len > bytes.size() - i) return {0, 0};
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(bytes[i + k]);
        if ((cc & 0xC0) != 0x80) return {0, 0};
        // E.g. E2 82 AC builds 0x2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects overlong three- and four-byte forms, surrogates and values above U+10FFFF; the 0xC2
    // lower bound already excludes two-byte overlongs.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
        return {0, 0};
    }
    return {cp, len};
}

bool is_valid_utf8(std::string_view bytes) noexcept {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time.
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            // No high bit set means all eight bytes are ASCII; otherwise the decoder takes one
            // code point from i.
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const std::size_t length = decode_code_point(bytes, i).length;
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::size_t count_code_points(std::string_view utf8) noexcept {
    std::size_t count = 0;
    for (const char ch : utf8) {
        // Counts lead bytes, which matches code points only in valid UTF-8.
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++count;
    }
    return count;
}

std::size_t byte_length_of_code_points(std::string_view utf8, std::size_t count) noexcept {
    std::size_t i = 0;
    while (i < utf8.size() && count > 0) {
        // Steps over the lead byte and its continuation bytes; e.g. "é!" with count 1 gives 2.
        ++i;
        while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
        --count;
    }
    return i;
}

}  // namespace quib::configuration
