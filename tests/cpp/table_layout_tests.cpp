// Unit tests of cell text layout: widths, wrapping and padding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table/text_layout.hpp"

using namespace quib::table;

// Both CRLF and LF end a source line, and width counts code points. The last line's four two-byte
// sequences therefore count as 4 columns, not 8 bytes, and it is the widest.
TEST(Layout, ContentWidthIsTheWidestSourceLine) {
    EXPECT_EQ(content_width("ab\r\nabc\r\n\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\n"), 4u);
}

// The name becomes the test's name suffix, so each case needs a unique name that is valid for
// gtest.
struct WrapCase {
    const char* name;
    std::string text;
    std::size_t width;
    std::vector<std::string> lines;
};

class Wrap : public testing::TestWithParam<WrapCase> {};

TEST_P(Wrap, Lines) {
    EXPECT_EQ(wrap_cell_text(GetParam().text, GetParam().width), GetParam().lines);
}

// The wrapping is greedy. For example, with "abcde f" at width 3 the long word breaks into "abc"
// and "de", and " f" would make "de f" 4 columns, so "f" starts a new line; at width 4 the tail
// "e" has room for " f". A long word continues the current line only if at least one of its
// characters fits after the blank. A width of 0 behaves as 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, Wrap,
    testing::Values(
        WrapCase{"EmptyTextIsOneEmptyLine", "", 4, {""}},
        WrapCase{"SourceLinesAndCrLf", "a\r\nbb\r\n", 4, {"a", "bb"}},
        WrapCase{"BlankLinesStay", "a\n\n\nb\n", 4, {"a", "", "", "b"}},
        WrapCase{"LoneCrIsWhitespace", "a\rb", 4, {"a b"}},
        WrapCase{"FittingLineUnchanged", "  two  blanks ", 20, {"  two  blanks "}},
        WrapCase{"SingleWhitespaceBecomesBlank", "a\tb\xc2\xa0" "c", 9, {"a b c"}},
        WrapCase{"Greedy", "one two three four", 7, {"one two", "three", "four"}},
        WrapCase{"ExactFit", "ab cd", 5, {"ab cd"}},
        WrapCase{"BlankRunMovesWithWord", "a  b", 2, {"a", " b"}},
        WrapCase{"TrailingWhitespaceDroppedAtBreak", "abc ", 3, {"abc"}},
        WrapCase{"LongWordBroken", "abcdefgh", 3, {"abc", "def", "gh"}},
        WrapCase{"LongWordContinuesLine", "ab cdefgh", 4, {"ab c", "defg", "h"}},
        WrapCase{"LongWordNeedsRoomForACharacter", "abc defgh", 4, {"abc", "defg", "h"}},
        WrapCase{"WordAfterBrokenWord", "abcde f", 3, {"abc", "de", "f"}},
        WrapCase{"WordJoinsBrokenTail", "abcde f", 4, {"abcd", "e f"}},
        WrapCase{"CodePoints", "\xc3\xa4\xc3\xb6\xc3\xbc \xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4", 3,
                 {"\xc3\xa4\xc3\xb6\xc3\xbc", "\xc3\xa4\xc3\xb6\xc3\xbc", "\xc3\xa4"}},
        WrapCase{"ZeroWidthBreaksAsOne", "ab", 0, {"a", "b"}},
        WrapCase{"MalformedBytesKept", "\xff\xfe" "a", 1, {"\xff", "\xfe", "a"}}),
    [](const testing::TestParamInfo<WrapCase>& info) { return info.param.name; });

// The fill is a code point, so a multibyte fill character can be used and still counts as one
// column.
struct PadCase {
    const char* name;
    std::string line;
    char32_t fill;
    std::size_t width;
    Alignment alignment;
    std::string padded;
};

class Pad : public testing::TestWithParam<PadCase> {};

TEST_P(Pad, Line) {
    const PadCase& c = GetParam();
    // The surplus width is split by alignment, with the odd column going to the right when
    // centred. For example, "ab" padded to 5 has a surplus of 3, giving 1 column on the left and 2
    // on the right. A line already wider than the width comes back unchanged.
    EXPECT_EQ(pad_line(c.line, c.fill, c.width, c.alignment), c.padded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Pad,
    testing::Values(PadCase{"Left", "ab", U' ', 5, Alignment::Left, "ab   "},
                    PadCase{"Right", "ab", U' ', 5, Alignment::Right, "   ab"},
                    PadCase{"CentreOddSurplusRight", "ab", U' ', 5, Alignment::Centre, " ab  "},
                    PadCase{"CentreEven", "ab", U' ', 6, Alignment::Centre, "  ab  "},
                    PadCase{"NeverCut", "abcdef", U' ', 3, Alignment::Right, "abcdef"},
                    PadCase{"CodePointsAndFill", "\xc3\xa4\xc3\xb6", U'\u00b7', 4, Alignment::Right,
                            "\xc2\xb7\xc2\xb7\xc3\xa4\xc3\xb6"}),
    [](const testing::TestParamInfo<PadCase>& info) { return info.param.name; });
