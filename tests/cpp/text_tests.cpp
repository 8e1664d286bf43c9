// Unit tests of the shared text utilities: UTF-8 decoding and counting, the digits of a double,
// OS error texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <string>

#include "text/float_digits.hpp"
#include "text/invisible.hpp"
#include "text/os_error.hpp"
#include "text/utf8.hpp"

using namespace quib::text;

TEST(Utf8, CountsCodePointsNotBytes) {
    EXPECT_EQ(count_code_points(""), 0u);
    EXPECT_EQ(count_code_points("\xc3\xa4\xc3\xb6\xc3\xbc"), 3u);  // äöü
    EXPECT_EQ(count_code_points("an ASCII run past eight bytes \xe2\x95\x90 and \xf0\x9f\x99\x82"), 37u);
    // Bytes that form no sequence count one each: a lone lead byte, a stray continuation byte,
    // a truncated sequence at the end.
    EXPECT_EQ(count_code_points("\xc3" "a\x80\xe2\x95"), 5u);
    // Byte lengths count the same way, so a count read back gives the whole text.
    for (const std::string text : {"\xc3\xa4x\xf0\x9f\x99\x82", "\xc3" "a\x80\xe2\x95", "plain"}) {
        EXPECT_EQ(byte_length_of_code_points(text, count_code_points(text)), text.size()) << text;
    }
    EXPECT_EQ(byte_length_of_code_points("\xc3\xa4x\xf0\x9f\x99\x82", 2), 3u);
}

TEST(Utf8, ValidityAndDecoding) {
    struct Row {
        std::string bytes;
        bool valid;
    };
    const Row rows[] = {
        {"", true},
        {"ascii only, longer than a word", true},
        {"\xe2\x98\x83 \xf4\x8f\xbf\xbf", true},  // U+2603, U+10FFFF
        {"\xc0\xaf", false},                      // overlong
        {"\xed\xa0\x80", false},                  // surrogate
        {"\xf4\x90\x80\x80", false},              // past U+10FFFF
        {"ab\xe2\x98", false},                    // cut short
    };
    for (const Row& row : rows) EXPECT_EQ(is_valid_utf8(row.bytes), row.valid) << row.bytes;
    const DecodedCodePoint snowman = decode_code_point("\xe2\x98\x83", 0);
    EXPECT_EQ(snowman.code_point, U'\u2603');
    EXPECT_EQ(snowman.length, 3u);
    const DecodedCodePoint stray = decode_code_point("\x80", 0);
    EXPECT_FALSE(stray.well_formed);
    EXPECT_EQ(stray.code_point, U'\uFFFD');
}

TEST(Utf8, StartOfTheLastCodePoints) {
    const std::string text = "a\xc3\xa4\xf0\x9f\x99\x82z";  // a ä 🙂 z
    EXPECT_EQ(start_of_last_code_points(text, 0), text.size());
    EXPECT_EQ(start_of_last_code_points(text, 1), 7u);
    EXPECT_EQ(start_of_last_code_points(text, 2), 3u);
    EXPECT_EQ(start_of_last_code_points(text, 3), 1u);
    EXPECT_EQ(start_of_last_code_points(text, 4), 0u);
    EXPECT_EQ(start_of_last_code_points(text, 9), 0u);
    // Stray continuation bytes: a step takes at most four bytes.
    EXPECT_EQ(start_of_last_code_points("ab\x80\x80\x80\x80\x80", 1), 3u);
}

// The fewest digits that read back, and the power of ten of the first: zeros of either sign, a
// value whose digits end in zeros, the ends of the double range, and doubles whose shortest
// digits are not those of their exact decimal value.
TEST(FloatDigits, ShortestDigitsAndExponent) {
    struct Row {
        double value;
        bool negative;
        std::string digits;
        int exponent;
    };
    const Row rows[] = {
        {0.0, false, "0", 0},
        {-0.0, true, "0", 0},
        {1.0, false, "1", 0},
        {-3.75, true, "375", 0},
        {0.1, false, "1", -1},
        {static_cast<double>(0.1f), false, "10000000149011612", -1},
        {1e21, false, "1", 21},
        {1200.0, false, "12", 3},
        {std::numeric_limits<double>::denorm_min(), false, "5", -324},
        {std::numeric_limits<double>::max(), false, "17976931348623157", 308},
        {-std::numeric_limits<double>::min(), true, "22250738585072014", -308},
        {9007199254740993.0, false, "9007199254740992", 15},
        {-31322315702267408.0, true, "3132231570226741", 16},
    };
    for (const Row& row : rows) {
        const FloatDigits split = shortest_digits(row.value);
        EXPECT_EQ(split.negative, row.negative) << row.value;
        EXPECT_EQ(split.view(), row.digits) << row.value;
        EXPECT_EQ(split.exponent, row.exponent) << row.value;
    }
}

// The range table is ordered and separated, and is_invisible is its membership test.
TEST(Invisible, TableAndLookUpAgree) {
    for (std::size_t i = 0; i < std::size(invisible_ranges); ++i) {
        EXPECT_LE(invisible_ranges[i].first, invisible_ranges[i].last);
        if (i > 0) {
            EXPECT_GT(invisible_ranges[i].first, invisible_ranges[i - 1].last + 1);
        }
    }
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        bool member = false;
        for (const CodePointRange& range : invisible_ranges) member = member || (range.first <= cp && cp <= range.last);
        ASSERT_EQ(is_invisible(cp), member) << std::hex << static_cast<std::uint32_t>(cp);
    }
}

// One of each kind that the definition names: controls, format characters, separators, and the
// default-ignorable fillers, variation selectors and tags; printable neighbours are not.
TEST(Invisible, Members) {
    for (const char32_t cp : {U'\0', U'\t', U'\n', U'\x1b', U'\x7f', U'\x85', U'\u00ad', U'\u034f', U'\u0600', U'\u061c',
                              U'\u115f', U'\u17b4', U'\u180e', U'\u200b', U'\u2028', U'\u2029', U'\u202e', U'\u2065',
                              U'\u2066', U'\u3164', U'\ufe0f', U'\ufeff', U'\uffa0', U'\ufff0', U'\ufffb', U'\U000110BD',
                              U'\U00013439', U'\U0001BCA0', U'\U0001D173', U'\U000E0001', U'\U000E0020', U'\U000E007F',
                              U'\U000E0100', U'\U000E0FFF'}) {
        EXPECT_TRUE(is_invisible(cp)) << std::hex << static_cast<std::uint32_t>(cp);
    }
    for (const char32_t cp : {U' ', U'~', U'\u00a0', U'\u00e9', U'\u2000', U'\u2026', U'\u3000', U'\ufffd', U'\U0001F600',
                              U'\U000E1000', U'\U0010FFFF'}) {
        EXPECT_FALSE(is_invisible(cp)) << std::hex << static_cast<std::uint32_t>(cp);
    }
}

TEST(Utf8, WholeCharactersLengthLeavesOutACharacterCutShort) {
    const std::string snowman = "\xe2\x98\x83";     // U+2603, 3 bytes
    const std::string smile = "\xf0\x9f\x99\x82";  // U+1F642, 4 bytes
    const std::string a_umlaut = "\xc3\xa4";          // U+00E4, 2 bytes
    EXPECT_EQ(whole_characters_length(""), 0u);
    EXPECT_EQ(whole_characters_length("ascii"), 5u);
    for (const std::string& character : {a_umlaut, snowman, smile}) {
        const std::string text = "ab" + character;
        EXPECT_EQ(whole_characters_length(text), text.size()) << text;
        EXPECT_EQ(whole_characters_length(character), character.size()) << character;
        // Every cut inside the character leaves the whole of it out.
        for (std::size_t kept = 1; kept < character.size(); ++kept) {
            EXPECT_EQ(whole_characters_length(text.substr(0, 2 + kept)), 2u) << kept;
            EXPECT_EQ(whole_characters_length(character.substr(0, kept)), 0u) << kept;
        }
    }
    // Bytes that form no sequence are not held back: stray continuation bytes, and a complete
    // character followed by one.
    EXPECT_EQ(whole_characters_length("\x80\x80\x80\x80"), 4u);
    EXPECT_EQ(whole_characters_length(smile + "\x80"), 5u);
    // Each cut splits no character: the parts add up to the whole.
    const std::string text = "x" + snowman + a_umlaut + smile + "y" + smile;
    for (std::size_t end = 0; end <= text.size(); ++end) {
        const std::size_t cut = whole_characters_length(std::string_view(text).substr(0, end));
        EXPECT_LE(cut, end);
        EXPECT_GE(cut + 3, end);
        EXPECT_TRUE(is_valid_utf8(text.substr(0, cut))) << end;
        EXPECT_TRUE(is_valid_utf8(text.substr(cut))) << end;
    }
}

TEST(OsError, TextAndNumber) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EPIPE), "Broken pipe (os error 32)");
    EXPECT_EQ(os_error_text(123456), "Unknown error 123456 (os error 123456)");
}
