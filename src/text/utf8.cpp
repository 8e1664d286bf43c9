// UTF-8 validation and counting with an ASCII fast path, and encoding.
#include "text/utf8.hpp"

#include <cstring>

namespace quib::text {
namespace {

// True when the eight bytes at p are all ASCII.
inline bool ascii_word(const char* p) noexcept {
    // Copying the eight bytes into a word with memcpy reads them whatever the pointer's alignment.
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return (word & 0x8080808080808080ull) == 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes are skipped at once, but only while at least eight remain; the rest go
        // character by character.
        if (n - i >= 8 && ascii_word(bytes.data() + i)) {
            i += 8;
            continue;
        }
        const DecodedCodePoint decoded = decode_code_point(bytes, i);
        if (!decoded.well_formed) return false;
        i += decoded.length;
    }
    return true;
}

std::size_t count_code_points(std::string_view utf8) noexcept {
    const std::size_t n = utf8.size();
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < n) {
        if (n - i >= 8 && ascii_word(utf8.data() + i)) {
            i += 8;
            count += 8;
            continue;
        }
        // Each decoded sequence counts as one, well formed or not, and its length moves `i` on.
        i += decode_code_point(utf8, i).length;
        ++count;
    }
    return count;
}

std::size_t byte_length_of_code_points(std::string_view utf8, std::size_t count) noexcept {
    std::size_t i = 0;
    // The loop stops at the end of the text, so asking for more characters than there are returns
    // utf8.size(); "aé" with count 5 gives 3.
    for (; i < utf8.size() && count > 0; --count) i += decode_code_point(utf8, i).length;
    return i;
}

std::size_t start_of_last_code_points(std::string_view utf8, std::size_t count) noexcept {
    std::size_t i = utf8.size();
    for (; i > 0 && count > 0; --count) {
        // Each step goes back at most four bytes, so a run of stray continuation bytes cannot pull
        // `i` far back. For "aé" (61 C3 A9) and count 1, `i` goes 3 → 2 → 1 and stops on C3,
        // giving 1.
        const std::size_t lowest = i > 4 ? i - 4 : 0;
        --i;
        while (i > lowest && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) --i;
    }
    return i;
}

std::size_t whole_characters_length(std::string_view bytes) noexcept {
    const std::size_t n = bytes.size();
    // A sequence is at most four bytes long, so only a lead byte among the last three can be
    // cut short.
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: its lead is further back
        const std::size_t wanted = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // For a text ending in E2 82, back 1 is a continuation byte and back 2 is E2, which wants
        // 3 bytes, so n - 2 is returned.
        return wanted > back ? n - back : n;
    }
    return n;
}

// The range of `cp` picks the number of bytes. For U+00E9, C0|(E9>>6) is C3 and 80|(E9&3F) is A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace quib::text
