// Unit tests of the console renderer: exact text of framed tables, glyph choice and faults.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <span>
#include <string>

#include "table/border_set.hpp"
#include "table/console_renderer.hpp"
#include "table/table_fault.hpp"

using namespace quib::table;

namespace {

// Table-level styles apply to every cell and to the borders.
Table table_of(std::initializer_list<std::vector<std::string>> rows, StyleSet styles = {}) {
    Table t(styles);
    for (const auto& r : rows) t.add_row(Row(r));
    return t;
}

// Columns are added before the rows, so their styles attach to the first columns and the rows fill
// them.
Table with_cols(std::initializer_list<StyleSet> cols,
                std::initializer_list<std::vector<std::string>> rows) {
    Table t;
    for (const StyleSet& s : cols) t.add_col(Col(s));
    for (const auto& r : rows) t.add_row(Row(r));
    return t;
}

// The texts are moved into cells, and the row's own styles are kept.
Row styled_row(std::vector<std::string> texts, StyleSet styles) {
    std::vector<Cell> cells;
    for (std::string& t : texts) cells.emplace_back(std::move(t));
    return Row(std::move(cells), styles);
}

// This is a copy of double_frame with the outer frame off; row_lines decides whether rules are
// drawn between ordinary rows.
BorderSet frameless(bool row_lines) {
    BorderSet b = BorderSet::double_frame;
    b.outer_border = false;
    b.row_lines = row_lines;
    return b;
}

// A fresh renderer is used for each call, and the whole text is returned at once.
std::string render(const Table& t, const BorderSet& b = BorderSet::double_frame) {
    return ConsoleRenderer(b).render(t);
}

// Only a TableFault gives its message; any other exception propagates. A normal return gives a
// marker that no expected message matches.
std::string fault_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const TableFault& e) {
        return e.what();
    }
    return "(no fault)";
}

struct RenderCase {
    const char* name;
    std::function<Table()> build;
    std::string text;
    BorderSet borders = BorderSet::double_frame;
};

void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class Render : public testing::TestWithParam<RenderCase> {};

// The text as render_to hands it on, and each batch joined into one string.
std::string render_in_pieces(const Table& t, const BorderSet& b, std::vector<std::string>* batches = nullptr) {
    std::string text;
    // Each call joins its span into one batch, so batch boundaries can be checked separately from
    // piece boundaries.
    const PieceSink sink = [&](std::span<const std::string_view> pieces) {
        std::string batch;
        for (const std::string_view piece : pieces) batch += piece;
        text += batch;
        if (batches) batches->push_back(std::move(batch));
        return true;
    };
    // TextPieces buffers pieces and passes them on in batches. The text only equals render's after
    // flush, so the last pieces stay in out until then.
    TextPieces out(sink);
    EXPECT_TRUE(ConsoleRenderer(b).render_to(t, {}, out));
    EXPECT_TRUE(out.flush());
    return text;
}

// build runs once per path, so both renderings get a fresh table, and the streamed text must match
// render exactly.
TEST_P(Render, ExactText) {
    const RenderCase& c = GetParam();
    EXPECT_EQ(render(c.build(), c.borders), c.text);
    EXPECT_EQ(render_in_pieces(c.build(), c.borders), c.text);
}

// Large, wide and tall tables give the same text as render, in batches that end at line ends;
// many lines never go out in one batch.
TEST(RenderInPieces, BatchesEndAtLineEnds) {
    // The three shapes are many short rows, three rows of about a hundred thousand characters, and
    // one cell of twenty thousand lines.
    Table many_rows, wide, tall;
    for (int r = 0; r < 3000; ++r) many_rows.add_row(Row({"key " + std::to_string(r), std::string(40, 'v'), "é"}));
    for (int r = 0; r < 3; ++r) wide.add_row(Row({"k" + std::to_string(r), std::string(100000 + r, 'w'), "x y"}));
    std::string lines;
    for (int i = 0; i < 20000; ++i) lines += std::to_string(i) + "\n";
    tall.add_row(Row({"key", lines, "x"}));
    for (const Table* t : {&many_rows, &wide, &tall}) {
        std::vector<std::string> batches;
        EXPECT_EQ(render_in_pieces(*t, BorderSet::double_frame, &batches), render(*t));
        // The wide table has only a few lines, so its batch count is not checked.
        if (t != &wide) {
            EXPECT_GT(batches.size(), 2u);
        }
        // A framed table's text ends at the bottom-right corner with no line feed, so only the
        // earlier batches end at a line break.
        for (std::size_t i = 0; i + 1 < batches.size(); ++i) EXPECT_TRUE(batches[i].ends_with("\n"));
        EXPECT_TRUE(batches.back().ends_with("╝"));
    }
}

// A rule beside a value of tens of thousands of characters goes out in stretches of repeated
// glyphs, plain or wrapped in the border colours: its text is still every glyph once per column
// character. The widths are no multiple of the stretch.
TEST(RenderInPieces, WideRulesHaveEveryGlyph) {
    const auto times = [](const std::string& text, std::size_t count) {
        std::string repeated;
        for (std::size_t i = 0; i < count; ++i) repeated += text;
        return repeated;
    };
    struct WideCase {
        std::size_t width;
        StyleSet styles;
        std::function<std::string(const std::string&)> glyph;
    };
    // The first case is plain. The second wraps each glyph separately in the border colours, so
    // its text grows by the escape length for every column character.
    for (const WideCase& c : {WideCase{70'001, {}, [](const std::string& g) { return g; }},
                              WideCase{9'001, {BorderFg{TermColour::Red}, BorderBg{TermColour::BrightBlack}},
                                       [](const std::string& g) { return "\x1b[31m\x1b[40;1m" + g + "\x1b[0m"; }}}) {
        SCOPED_TRACE(c.width);
        const auto g = c.glyph;
        // In the second row, "b" is padded with c.width - 1 blanks up to the width of the long
        // value.
        const Table t = table_of({{"k", std::string(c.width, 'w')}, {"a", "b"}}, c.styles);
        const std::string expected =
            g("╔") + g("═") + g("╤") + times(g("═"), c.width) + g("╗") + "\n" +
            g("║") + "k" + g("│") + std::string(c.width, 'w') + g("║") + "\n" +
            g("╟") + g("─") + g("┼") + times(g("─"), c.width) + g("╢") + "\n" +
            g("║") + "a" + g("│") + "b" + std::string(c.width - 1, ' ') + g("║") + "\n" +
            g("╚") + g("═") + g("╧") + times(g("═"), c.width) + g("╝");
        // EXPECT_TRUE is used rather than EXPECT_EQ, so a failure does not print texts tens of
        // thousands of characters long.
        EXPECT_TRUE(render(t) == expected);
        EXPECT_TRUE(render_in_pieces(t, BorderSet::double_frame) == expected);
    }
}

// After the sink refuses on its second call, render_to and flush both return false. The sink gets
// no third call, not even from flush.
TEST(RenderInPieces, SinkThatSaysStopGetsNothingMore) {
    Table t;
    for (int r = 0; r < 3000; ++r) t.add_row(Row({"key " + std::to_string(r), std::string(40, 'v')}));
    int calls = 0;
    const PieceSink stop_at_second = [&](std::span<const std::string_view>) { return ++calls < 2; };
    TextPieces out(stop_at_second);
    EXPECT_FALSE(ConsoleRenderer().render_to(t, {}, out));
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(calls, 2);
}

}  // namespace

// Without header styles, the first row gets the same thin rule as any other row. Absent cells
// render as blanks, widths count code points, and a column whose cells are all empty is zero wide.
INSTANTIATE_TEST_SUITE_P(
    Plain, Render,
    testing::Values(
        RenderCase{"OneCell", [] { return table_of({{"x"}}); }, "╔═╗\n║x║\n╚═╝"},
        RenderCase{"CaptionRowIsOrdinary", [] { return table_of({{"Key", "Value"}, {"a", "1"}}); },
                   "╔═══╤═════╗\n"
                   "║Key│Value║\n"
                   "╟───┼─────╢\n"
                   "║a  │1    ║\n"
                   "╚═══╧═════╝"},
        RenderCase{"MultiLineCellMakesRowTall", [] { return table_of({{"a\nbb", "c"}, {"d", "e"}}); },
                   "╔══╤═╗\n"
                   "║a │c║\n"
                   "║bb│ ║\n"
                   "╟──┼─╢\n"
                   "║d │e║\n"
                   "╚══╧═╝"},
        RenderCase{"EmptyColumnIsZeroWide", [] { return table_of({{"", "x"}, {"", "\n"}}); },
                   "╔╤═╗\n"
                   "║│x║\n"
                   "╟┼─╢\n"
                   "║│ ║\n"
                   "╚╧═╝"},
        RenderCase{"AbsentCellsRenderEmpty", [] { return table_of({{"a", "b", "c"}, {"d"}, {}}); },
                   "╔═╤═╤═╗\n"
                   "║a│b│c║\n"
                   "╟─┼─┼─╢\n"
                   "║d│ │ ║\n"
                   "╟─┼─┼─╢\n"
                   "║ │ │ ║\n"
                   "╚═╧═╧═╝"},
        RenderCase{"WidthInCodePoints",
                   [] { return table_of({{"\xc3\xa4\xc3\xb6\xc3\xbc", "\xe2\x82\xac"}, {"x", "y"}}); },
                   "╔═══╤═╗\n"
                   "║äöü│€║\n"
                   "╟───┼─╢\n"
                   "║x  │y║\n"
                   "╚═══╧═╝"},
        RenderCase{"CrLfLinesAndBlankLines", [] { return table_of({{"ab\r\n\r\nc\r\n"}}); },
                   "╔══╗\n"
                   "║ab║\n"
                   "║  ║\n"
                   "║c ║\n"
                   "╚══╝"}),
    [](const testing::TestParamInfo<RenderCase>& info) { return info.param.name; });

// A cell's MaxWidth does not narrow its column: "ab cd" stays on one line because "wxyzw" makes
// the column 5 wide. A column's MaxWidth caps its MinWidth, so min 6 with max 2 gives 2. A
// MaxWidth of 0 still leaves one column for text, so "ab" wraps to a character per line. Under
// Centre, "a" in 4 gets 1 blank on the left and 2 on the right.
INSTANTIATE_TEST_SUITE_P(
    Widths, Render,
    testing::Values(
        RenderCase{"WrappedUnderColumnMaxWidth",
                   [] { return with_cols({{MaxWidth{5}}}, {{"one two three"}}); },
                   "╔═════╗\n"
                   "║one  ║\n"
                   "║two  ║\n"
                   "║three║\n"
                   "╚═════╝"},
        RenderCase{"WrapsAtColumnWidthNotCellMaxWidth",
                   [] {
                       Table t;
                       t.add_row(Row({Cell(Text{"ab cd"}, StyleSet{MaxWidth{3}})}, {}));
                       t.add_row(Row({"wxyzw"}));
                       return t;
                   },
                   "╔═════╗\n"
                   "║ab cd║\n"
                   "╟─────╢\n"
                   "║wxyzw║\n"
                   "╚═════╝"},
        RenderCase{"MaxWidthCapsMinWidth",
                   [] { return with_cols({{MinWidth{4}}, {MinWidth{6}, MaxWidth{2}}}, {{"a", ""}}); },
                   "╔════╤══╗\n"
                   "║a   │  ║\n"
                   "╚════╧══╝"},
        RenderCase{"MaxWidthZeroStillShowsText",
                   [] { return with_cols({{MaxWidth{0}}, {MaxWidth{0}}}, {{"ab", ""}}); },
                   "╔═╤╗\n"
                   "║a│║\n"
                   "║b│║\n"
                   "╚═╧╝"},
        RenderCase{"Alignments",
                   [] {
                       Table t = with_cols({{HAlign{Alignment::Right}}, {HAlign{Alignment::Centre}}},
                                           {{"abcde", "abcd"}, {"ab", "ab"}});
                       t.add_row(Row({Cell(Text{"ab"}, StyleSet{HAlign{Alignment::Left}}), Cell("a")},
                                     {}));
                       return t;
                   },
                   "╔═════╤════╗\n"
                   "║abcde│abcd║\n"
                   "╟─────┼────╢\n"
                   "║   ab│ ab ║\n"
                   "╟─────┼────╢\n"
                   "║ab   │ a  ║\n"
                   "╚═════╧════╝"}),
    [](const testing::TestParamInfo<RenderCase>& info) { return info.param.name; });

// A header row or column draws its rule in the bold glyphs. A separator row drops the vertical
// lines inside itself, so its cells are joined by a blank and the rule next to it uses ┬ or ┴. A
// separator column leaves its stretch of the row rule blank. A header column keeps its line even
// through a separator row. Without the outer frame, each line, including the last, ends with a
// line feed.
INSTANTIATE_TEST_SUITE_P(
    Lines, Render,
    testing::Values(
        RenderCase{"HeaderRow",
                   [] {
                       Table t;
                       t.add_row(styled_row({"K", "V"}, {Header{}}));
                       t.add_row(Row({"a", "1"}));
                       t.add_row(Row({"b", "2"}));
                       return t;
                   },
                   "╔═╤═╗\n"
                   "║K│V║\n"
                   "╠═╪═╣\n"
                   "║a│1║\n"
                   "╟─┼─╢\n"
                   "║b│2║\n"
                   "╚═╧═╝"},
        RenderCase{"HeaderColumn",
                   [] { return with_cols({{Header{}}, {}, {}}, {{"a", "b", "c"}, {"d", "e", "f"}}); },
                   "╔═╦═╤═╗\n"
                   "║a║b│c║\n"
                   "╟─╫─┼─╢\n"
                   "║d║e│f║\n"
                   "╚═╩═╧═╝"},
        RenderCase{"SeparatorRows",
                   [] {
                       Table t;
                       t.add_row(styled_row({"a", "b"}, {Separator{}}));
                       t.add_row(Row({"c", "d"}));
                       t.add_row(styled_row({"e", "f"}, {Separator{}}));
                       return t;
                   },
                   "╔═══╗\n"
                   "║a b║\n"
                   "╟─┬─╢\n"
                   "║c│d║\n"
                   "╟─┴─╢\n"
                   "║e f║\n"
                   "╚═══╝"},
        RenderCase{"SeparatorColumn",
                   [] { return with_cols({{}, {Separator{}}, {}}, {{"a", "b", "c"}, {"d", "e", "f"}}); },
                   "╔═╤═╤═╗\n"
                   "║a│b│c║\n"
                   "╟─┼ ┼─╢\n"
                   "║d│e│f║\n"
                   "╚═╧═╧═╝"},
        RenderCase{"HeaderColumnBeatsSeparatorRow",
                   [] {
                       Table t;
                       t.add_col(Col(StyleSet{Header{}}));
                       t.add_row(styled_row({"a", "b"}, {Separator{}}));
                       t.add_row(Row({"c", "d"}));
                       return t;
                   },
                   "╔═╦═╗\n"
                   "║a║b║\n"
                   "╟─╫─╢\n"
                   "║c║d║\n"
                   "╚═╩═╝"},
        RenderCase{"NoFrame", [] { return table_of({{"a", "b"}, {"c", "d"}}); },
                   "a│b\n─┼─\nc│d\n", frameless(true)},
        RenderCase{"NoFrameNoRowLines", [] { return table_of({{"a", "b"}, {"c", "d"}}); },
                   "a│b\nc│d\n", frameless(false)}),
    [](const testing::TestParamInfo<RenderCase>& info) { return info.param.name; });

// A nested table is rendered without its border colours and adds its lines inside the cell. Joined
// parts run on inline: "a" followed by the generated "b\nc" gives the lines "ab" and "c". The
// nested table's first line continues after "c", and its other lines start at the left edge, which
// makes the cell 4 wide.
INSTANTIATE_TEST_SUITE_P(
    Contents, Render,
    testing::Values(
        RenderCase{"NestedTableIsRenderedWithoutEscapes",
                   [] {
                       Table t;
                       Table inner = table_of({{"x"}}, {BorderFg{TermColour::Red}});
                       t.add_row(Row({Cell("ab"), Cell(SubTable(std::move(inner)))}, {}));
                       return t;
                   },
                   "╔══╤═══╗\n"
                   "║ab│╔═╗║\n"
                   "║  │║x║║\n"
                   "║  │╚═╝║\n"
                   "╚══╧═══╝"},
        RenderCase{"JoinedAndGenerated",
                   [] {
                       Table t;
                       t.add_row(Row({Cell(Joined{{Text{"a"}, Generated{[] { return std::string("b\nc"); }},
                                                   SubTable(table_of({{"y"}}))}})},
                                     {}));
                       return t;
                   },
                   "╔════╗\n"
                   "║ab  ║\n"
                   "║c╔═╗║\n"
                   "║║y║ ║\n"
                   "║╚═╝ ║\n"
                   "╚════╝"}),
    [](const testing::TestParamInfo<RenderCase>& info) { return info.param.name; });

namespace {

// The glyph wrapped in the border colours red on bright black.
std::string coloured(const std::string& glyph) { return "\x1b[31m\x1b[40;1m" + glyph + "\x1b[0m"; }

}  // namespace

// Each border glyph gets its own foreground, background and reset sequence, while the cell text
// between them stays plain.
TEST(RenderEscapes, BorderColoursWrapEveryGlyph) {
    const Table t = table_of({{"x"}}, {BorderFg{TermColour::Red}, BorderBg{TermColour::BrightBlack}});
    EXPECT_EQ(render(t), coloured("╔") + coloured("═") + coloured("╗") + "\n" + coloured("║") + "x" +
                             coloured("║") + "\n" + coloured("╚") + coloured("═") + coloured("╝"));
}

// Padding is drawn in fill runs (FillBg then FillInvert) and the text in its own styles, each run
// ending in a reset. With Centre and a width of 5, "ab" gets one fill column on the left and two
// on the right. The second cell has no fill styles, so its text is wrapped alone. With
// escape_codes off, every sequence is dropped and the layout stays the same.
TEST(RenderEscapes, StyledCellTextAndPadding) {
    Table t;
    t.add_row(Row({Cell(Text{"ab"}, StyleSet{Bold{}, Underline{}, TextFg{TermColour::BrightYellow},
                                             TextBg{TermColour::Blue}, FillBg{TermColour::Green},
                                             FillInvert{}, HAlign{Alignment::Centre}}),
                   Cell(Text{"i\nj"}, StyleSet{Italic{}, Strikethrough{}})},
                  {}));
    t.add_row(Row({"abcde", "k"}));
    const std::string fill = "\x1b[42m\x1b[7m";
    EXPECT_EQ(render(t),
              "╔═════╤═╗\n"
              "║" + fill + " \x1b[0m\x1b[1m\x1b[4m\x1b[33;1m\x1b[44mab\x1b[0m" + fill + "  \x1b[0m│"
              "\x1b[3m\x1b[9mi\x1b[0m║\n"
              "║" + fill + "     \x1b[0m│\x1b[3m\x1b[9mj\x1b[0m║\n"  // no text: one fill run
              "╟─────┼─╢\n"
              "║abcde│k║\n"
              "╚═════╧═╝");

    BorderSet plain = BorderSet::double_frame;
    plain.escape_codes = false;
    EXPECT_EQ(render(t, plain),
              "╔═════╤═╗\n"
              "║ ab  │i║\n"
              "║     │j║\n"
              "╟─────┼─╢\n"
              "║abcde│k║\n"
              "╚═════╧═╝");
}

// Only the ends of the colour range are checked: plain colours use 30 to 37, and bright ones add
// ";1".
TEST(RenderEscapes, ColourNumbers) {
    const auto fg_of = [](TermColour c) {
        Table t;
        t.add_row(Row({Cell(Text{"x"}, StyleSet{TextFg{c}})}, {}));
        const std::string text = render(t);
        const std::size_t start = text.find("\x1b[");
        // The slice runs from the first escape up to the cell's "x", which is all the foreground
        // sequence.
        return text.substr(start, text.find('x', start) - start);
    };
    EXPECT_EQ(fg_of(TermColour::Black), "\x1b[30m");
    EXPECT_EQ(fg_of(TermColour::White), "\x1b[37m");
    EXPECT_EQ(fg_of(TermColour::BrightBlack), "\x1b[30;1m");
    EXPECT_EQ(fg_of(TermColour::BrightWhite), "\x1b[37;1m");
}

// As ╪ shows, the first and third weights are the vertical arms and the second and fourth the
// horizontal ones. Weights are first replaced by bold_weight or normal_weight and only then mapped
// to a glyph. So with bold_weight set to Normal every arm is Normal and gives ┼, and with
// normal_weight None the inner lines vanish, leaving blanks.
TEST(GlyphFor, ReplacesWeightsBeforeChoosing) {
    const BorderSet& d = BorderSet::double_frame;
    using enum LineWeight;
    EXPECT_EQ(d.glyph_for(Normal, Bold, Normal, Bold), U'╪');
    EXPECT_EQ(d.glyph_for(None, None, None, None), U' ');

    BorderSet single = d;
    single.bold_weight = Normal;
    EXPECT_EQ(single.glyph_for(Bold, Bold, Normal, Bold), U'┼');
    BorderSet no_inner = d;
    no_inner.normal_weight = None;
    EXPECT_EQ(no_inner.glyph_for(Bold, Normal, Bold, Normal), U'║');
    EXPECT_EQ(render(table_of({{"a", "b"}, {"c", "d"}}), no_inner),
              "╔═══╗\n║a b║\n║   ║\n║c d║\n╚═══╝");
}

// A set of weights with no box-drawing glyph raises a TableFault carrying the unreachable-code
// message, whether glyph_for is called directly or through rendering with the weights swapped.
TEST(GlyphFor, CombinationWithoutGlyphIsAFault) {
    using enum LineWeight;
    EXPECT_EQ(fault_of([] { BorderSet::double_frame.glyph_for(Normal, Bold, None, None); }),
              "internal error: entered unreachable code");
    BorderSet swapped = BorderSet::double_frame;
    swapped.normal_weight = Bold;
    swapped.bold_weight = Normal;
    EXPECT_EQ(fault_of([&] { render(table_of({{"a"}, {"b"}}), swapped); }),
              "internal error: entered unreachable code");
}

// A table with columns but no rows, a row with no cells, a nested empty table and a default table
// each fault. The nested case shows that the inner fault passes out through the outer render.
TEST(RenderFaults, EmptyTables) {
    Table columns_only;
    columns_only.add_col(Col());
    Table rows_only;
    rows_only.add_row(Row());
    Table nested_empty;
    nested_empty.add_row(Row({Cell(SubTable(Table()))}, {}));
    for (const Table* t : {&columns_only, &rows_only, &nested_empty}) {
        EXPECT_EQ(fault_of([&] { render(*t); }), "table cannot be empty");
    }
    EXPECT_EQ(fault_of([] { render(Table()); }), "table cannot be empty");
}

// An exception thrown by a generator comes out as a TableFault with the same message, and a
// Generated with no function faults too.
TEST(RenderFaults, GeneratorFailuresBecomeTableFaults) {
    // Puts the generator into a one-cell table, so that rendering has to call it.
    const auto with = [](Generated g) {
        Table t;
        t.add_row(Row({Cell(std::move(g))}, {}));
        return t;
    };
    EXPECT_EQ(fault_of([&] {
                  render(with(Generated{[]() -> std::string { throw std::runtime_error("boom"); }}));
              }),
              "boom");
    EXPECT_EQ(fault_of([&] { render(with(Generated{})); }), "generated cell content has no function");
}
