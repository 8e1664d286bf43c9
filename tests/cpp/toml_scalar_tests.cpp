// Unit tests of the scalar functions on their own: read from a place inside a longer text, they
// stop where the value ends and leave what follows, and their errors point into that text.
#include <gtest/gtest.h>

#include "row_name.hpp"

#include <cmath>

#include "toml/scalars.hpp"

using namespace quib::toml;

namespace {

struct ScalarRow {
    std::string text;
    std::size_t begin;
    NodeKind kind;
    std::size_t end;
    double value;  // integers and floats; ignored for date-times
};

double value_of(const Scalar& s) {
    switch (s.kind) {
        case NodeKind::Integer: return static_cast<double>(s.integer);
        case NodeKind::Unsigned: return static_cast<double>(s.unsigned_integer);
        case NodeKind::WideInteger: return (s.wide.negative ? -1.0 : 1.0) * static_cast<double>(s.wide.magnitude);
        case NodeKind::Float: return s.floating;
        default: return 0;
    }
}

class Scalars : public testing::TestWithParam<ScalarRow> {};

TEST_P(Scalars, StopWhereTheValueEnds) {
    const ScalarRow& row = GetParam();
    const auto read = starts_date_time(row.text, row.begin) ? read_date_time(row.text, row.begin) : read_number(row.text, row.begin);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->kind, row.kind);
    EXPECT_EQ(read->end, row.end);
    const double got = value_of(*read);
    if (std::isnan(row.value)) {
        EXPECT_TRUE(std::isnan(got) && std::signbit(got) == std::signbit(row.value));
    } else {
        EXPECT_EQ(got, row.value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Toml, Scalars,
    testing::Values(
        // a sign ends a number unless it follows an exponent mark
        ScalarRow{"x = 1+2", 4, NodeKind::Integer, 5, 1},
        ScalarRow{"[1.5e+3,", 1, NodeKind::Float, 7, 1500},
        ScalarRow{"[-inf]", 1, NodeKind::Float, 5, -INFINITY},
        ScalarRow{"-nan-", 0, NodeKind::Float, 4, -NAN},
        ScalarRow{"0x1F ", 0, NodeKind::Integer, 4, 31},
        ScalarRow{"1_000#", 0, NodeKind::Integer, 5, 1000},
        ScalarRow{"-9223372036854775808,", 0, NodeKind::Integer, 20, -9223372036854775808.0},
        ScalarRow{"12345678901234567890}", 0, NodeKind::Unsigned, 20, 12345678901234567890.0},
        ScalarRow{"-9223372036854775809", 0, NodeKind::WideInteger, 20, -9223372036854775809.0},
        ScalarRow{"99999999999999999999:", 0, NodeKind::WideInteger, 20, 99999999999999999999.0},
        ScalarRow{"1e-400 ", 0, NodeKind::Float, 6, 0},
        ScalarRow{"x=1979-05-27T07:32:00Z,", 2, NodeKind::OffsetDateTime, 22, 0},
        ScalarRow{"1979-05-27 07:32]", 0, NodeKind::LocalDateTime, 16, 0},
        ScalarRow{"1979-05-27 x", 0, NodeKind::LocalDate, 10, 0},
        ScalarRow{"[07:32]", 1, NodeKind::LocalTime, 6, 0}),
    [](const testing::TestParamInfo<ScalarRow>& info) { return row_name(info.index, info.param.text); });

// An error's span is in the whole text, its word cut as the value would have been.
TEST(Scalars, ErrorsPointIntoTheText) {
    const auto number = read_number("a = 1__0+1", 4);
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error().message, "invalid number `1__0`");
    EXPECT_EQ(number.error().span.start, 4u);
    EXPECT_EQ(number.error().span.end, 8u);
    const auto date = read_date_time("[1979-13-01]", 1);
    ASSERT_FALSE(date);
    EXPECT_EQ(date.error().message, "invalid date-time `1979-13-01`");
    EXPECT_EQ(date.error().span.start, 1u);
    EXPECT_EQ(date.error().span.end, 11u);
}

}  // namespace
