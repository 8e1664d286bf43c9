// Unit tests of the table model: growing columns, style sets, merging and assignment checks.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "table/table.hpp"
#include "table/table_fault.hpp"

using namespace quib::table;

namespace {

// add_row grows the column count to the longest row.
Table table_of(std::initializer_list<std::vector<std::string>> rows) {
    Table t;
    for (const auto& r : rows) t.add_row(Row(r));
    return t;
}

}  // namespace

// Columns added explicitly keep their styles when a longer row adds columns after them; the new
// columns start with empty style sets. In a shorter row, the cells past its end are absent rather
// than empty texts.
TEST(TableModel, LongerRowsAddColumnsShorterRowsLeaveCellsAbsent) {
    Table t;
    EXPECT_EQ(t.row_count(), 0u);
    EXPECT_EQ(t.col_count(), 0u);
    t.add_col(Col(StyleSet{HAlign{Alignment::Right}}));
    t.add_row(Row({"a", "b", "c", "d", "e"}));
    t.add_row(Row({"f", "g", "h"}));
    ASSERT_EQ(t.col_count(), 5u);
    ASSERT_EQ(t.row_count(), 2u);
    EXPECT_EQ(t.col(0).styles().get<HAlign>(), Alignment::Right);  // the existing column is kept
    EXPECT_TRUE(t.col(4).styles().empty());
    ASSERT_NE(t.cell(1, 2), nullptr);
    EXPECT_EQ(std::get<Text>(t.cell(1, 2)->content().kind()).text, "h");
    // The index is in range for the table but beyond this row's cells, which gives nullptr rather
    // than a fault.
    EXPECT_EQ(t.cell(1, 3), nullptr);
    EXPECT_EQ(t.cell(1, 4), nullptr);
}

// Each accessor throws TableFault for an index past the table's rows or columns, instead of
// returning a null.
TEST(TableModel, IndexOutOfRangeIsATableFault) {
    const Table t = table_of({{"a"}});
    EXPECT_THROW(t.row(1), TableFault);
    EXPECT_THROW(t.col(1), TableFault);
    EXPECT_THROW(t.cell(1, 0), TableFault);
    // Only the row index is out of range here; effective_styles accepts a column past the last
    // one, as the merge test shows.
    EXPECT_THROW(t.effective_styles(1, 0), TableFault);
}

// A StyleSet holds at most one style per kind, and add replaces the existing one. get returns an
// empty optional for a kind that is absent.
TEST(StyleSetTest, HoldsOneStyleOfEachKindAndTheLastAddedWins) {
    StyleSet s{MaxWidth{10}, Bold{}, TextFg{TermColour::BrightCyan}};
    s.add(MaxWidth{4});
    s.add(Bold{false});
    EXPECT_EQ(s.get<MaxWidth>(), 4u);
    EXPECT_EQ(s.get<Bold>(), false);  // present with value false, which is not the same as absent
    EXPECT_TRUE(s.has(StyleKind::Bold));
    EXPECT_FALSE(s.has(StyleKind::Italic));
    EXPECT_EQ(s.get<Italic>(), std::nullopt);
    EXPECT_EQ(s.get<TextFg>(), TermColour::BrightCyan);
    // Equality ignores the order in which styles were added.
    EXPECT_EQ(s, (StyleSet{Bold{false}, TextFg{TermColour::BrightCyan}, MaxWidth{4}}));
}

// Table, column, row and cell sets each override the earlier ones kind by kind.
TEST(TableModel, EffectiveStylesMergeTableColumnRowCell) {
    // Each kind is taken from the most specific set that has it, in the order table, column, row,
    // cell. Tracing cell (0,0): HAlign goes Right to Centre to Left, MinWidth goes 2 to 3 to 4
    // (from the row), and MaxWidth stays 9 from the table.
    Table t(StyleSet{HAlign{Alignment::Right}, MinWidth{2}, MaxWidth{9}, Italic{}});
    t.add_col(Col(StyleSet{HAlign{Alignment::Centre}, MinWidth{3}}));
    t.add_col(Col());
    t.add_row(Row({Cell(Text{"a"}, StyleSet{HAlign{Alignment::Left}}), Cell("b")},
                  StyleSet{MinWidth{4}, Underline{}}));
    t.add_row(Row({"c", "d"}));

    EXPECT_EQ(t.effective_styles(0, 0),
              (StyleSet{HAlign{Alignment::Left}, MinWidth{4}, MaxWidth{9}, Italic{}, Underline{}}));
    EXPECT_EQ(t.effective_styles(1, 0),
              (StyleSet{HAlign{Alignment::Centre}, MinWidth{3}, MaxWidth{9}, Italic{}}));
    EXPECT_EQ(t.effective_styles(1, 1),
              (StyleSet{HAlign{Alignment::Right}, MinWidth{2}, MaxWidth{9}, Italic{}}));
    // Beyond the row's cells only the table, column and row sets apply.
    EXPECT_EQ(t.effective_styles(0, 5),
              (StyleSet{HAlign{Alignment::Right}, MinWidth{4}, MaxWidth{9}, Italic{}, Underline{}}));
    // Merging changed none of the sets it read.
    EXPECT_EQ(t.styles(), (StyleSet{HAlign{Alignment::Right}, MinWidth{2}, MaxWidth{9}, Italic{}}));
    EXPECT_EQ(t.col(0).styles(), (StyleSet{HAlign{Alignment::Centre}, MinWidth{3}}));
}

// A null fault means the element must build without throwing; otherwise the fault is the exact
// message expected.
struct AssignCase {
    const char* name;
    std::function<void()> build;
    const char* fault;  // nullptr: allowed
};

// Makes gtest print the case name instead of the bytes of the std::function.
void PrintTo(const AssignCase& c, std::ostream* os) { *os << c.name; }

class StyleAssignment : public testing::TestWithParam<AssignCase> {};

// The build lambda only constructs the element, so any fault comes from the constructor, before
// the element joins a table.
TEST_P(StyleAssignment, IsCheckedWhenTheElementIsCreated) {
    const AssignCase& c = GetParam();
    if (c.fault == nullptr) {
        EXPECT_NO_THROW(c.build());
        return;
    }
    // Any exception other than TableFault escapes, and gtest reports it as uncaught.
    try {
        c.build();
        FAIL() << "no fault";
    } catch (const TableFault& e) {
        EXPECT_STREQ(e.what(), c.fault);
    }
}

// The shown rules are that border colours belong only to a Table, Header and Separator only to a
// Col or Row, and a Table refuses Separator. A cell takes every text and fill style.
INSTANTIATE_TEST_SUITE_P(
    Rules, StyleAssignment,
    testing::Values(
        AssignCase{"CellBorderColour", [] { Cell(Text{"x"}, StyleSet{BorderFg{}}); },
                   "cannot assign style BorderFg to a Cell"},
        AssignCase{"CellHeader", [] { Cell(Text{"x"}, StyleSet{Bold{}, Header{}}); },
                   "cannot assign style Header to a Cell"},
        AssignCase{"ColBorderColour", [] { Col(StyleSet{Header{}, BorderBg{}}); },
                   "cannot assign style BorderBg to a Col"},
        AssignCase{"RowBorderColour", [] { Row({}, StyleSet{BorderFg{}}); },
                   "cannot assign style BorderFg to a Row"},
        AssignCase{"TableSeparator", [] { Table(StyleSet{Separator{}}); },
                   "cannot assign style Separator to a Table"},
        AssignCase{"CellTextStyles",
                   [] {
                       // The full set of styles a cell accepts, all at once.
                       Cell(Text{"x"}, StyleSet{HAlign{}, MinWidth{}, MaxWidth{1}, Bold{}, Italic{},
                                                Underline{}, Blink{}, Strikethrough{},
                                                TextInvert{}, TextFg{}, TextBg{}, FillBg{},
                                                FillInvert{}});
                   },
                   nullptr},
        AssignCase{"ColAndRowMarks",
                   [] {
                       // A column and a row may be marked as header and separator together, and
                       // both may carry width and alignment.
                       Col(StyleSet{Header{}, Separator{}, HAlign{}});
                       Row({}, StyleSet{Header{}, Separator{}, MaxWidth{3}});
                   },
                   nullptr},
        AssignCase{"TableBorderColours",
                   [] { Table(StyleSet{BorderFg{}, BorderBg{}, HAlign{}, FillBg{}}); }, nullptr}),
    [](const testing::TestParamInfo<AssignCase>& info) { return info.param.name; });
