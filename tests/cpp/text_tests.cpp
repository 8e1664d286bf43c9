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

TEST(OsError, TextAndNumber) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EPIPE), "Broken pipe (os error 32)");
    EXPECT_EQ(os_error_text(123456), "Unknown error 123456 (os error 123456)");
}
