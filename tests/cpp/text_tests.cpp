// Unit tests of the shared text utilities: UTF-8 decoding and counting, OS error texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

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
