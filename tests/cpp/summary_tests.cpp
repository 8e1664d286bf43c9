// Unit tests of the summary's pieces: cell texts, the set-by-user equality, section tables and
// the printed pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "configuration/config_error.hpp"
#include "summary/cell_text.hpp"
#include "summary/json_writer.hpp"
#include "summary/section_table.hpp"
#include "summary/summary.hpp"
#include "summary_facts.hpp"
#include "text/escaping.hpp"
#include "text/invisible.hpp"
#include "text/utf8.hpp"

using namespace quib::configuration;
namespace text = quib::text;
using namespace quib::summary;
namespace table = quib::table;

// The expected texts pin the number format: an integral value gets a trailing ".0", plain decimal
// notation covers 1e-5 up to just below 1e16, and exponent form is used outside that span. For
// example, 1e15 prints as "1000000000000000.0" while 1e16 becomes "1e+16", and 1e-5 is "0.00001"
// while 9.999e-6 switches to "9.999e-6". Infinity becomes null, and the float 123.675f widened to
// double shows the double's digits.
TEST(CellText, Floats) {
    struct Row {
        double value;
        const char* text;
    };
    const Row rows[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {255.0, "255.0"},
        {-1.5, "-1.5"},
        {12.34, "12.34"},
        {0.5, "0.5"},
        {static_cast<double>(123.675f), "123.67500305175781"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {-2.5e20, "-2.5e+20"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {1e-5, "0.00001"},
        {1.25e-5, "0.0000125"},
        {9.999e-6, "9.999e-6"},
        {1e-6, "1e-6"},
        {2.5e-7, "2.5e-7"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    // Each value is appended to a fresh empty string, so the expected text must be the whole
    // output rather than a suffix.
    for (const Row& row : rows) {
        std::string text;
        append_float_text(text, row.value);
        EXPECT_EQ(text, row.text);
    }
}

// cell_text accepts optionals, scalars, float lists, shape lists and text lists. An empty optional
// gives "null", while an optional that holds an empty string gives the empty cell, so the two
// never print alike.
TEST(CellText, FieldValues) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    // The three shapes are a four-dimensional one, an empty one that must print as [], and the
    // largest 64-bit dimension, which must print exactly and so never passes through a float.
    const std::optional<ShapeList> shapes = ShapeList{{1, 3, 224, 224}, {}, {std::numeric_limits<std::uint64_t>::max()}};
    struct Row {
        std::string text;
        const char* expected;
    };
    const Row rows[] = {
        {cell_text(std::optional<std::string>()), "null"},
        {cell_text(std::optional<bool>(true)), "true"},
        {cell_text(false), "false"},
        {cell_text(std::int32_t{-42}), "-42"},
        {cell_text(std::uint8_t{255}), "255"},
        {cell_text(std::optional<std::vector<float>>(std::vector<float>{0.5f, 0.1f})), "[0.5,0.10000000149011612]"},
        // Floats that JSON cannot hold are null.
        {cell_text(std::vector<float>{inf, -0.0f, std::numeric_limits<float>::quiet_NaN()}), "[null,-0.0,null]"},
        {cell_text(std::vector<float>{}), "[]"},
        {cell_text(shapes), "[[1,3,224,224],[],[18446744073709551615]]"},
        // A text on its own is the text itself; inside a list it is quoted and escaped.
        {cell_text(std::string("a \"b\"\\\n\t é ☃")), "a \"b\"\\\n\t é ☃"},
        {cell_text(std::optional<std::string>("")), ""},
        // Control characters a terminal would act on are shown escaped, wherever they are.
        {cell_text(std::string("\x1b[2J\x1b]0;title\x07")), "\\u{1b}[2J\\u{1b}]0;title\\u{7}"},
        {cell_text(std::optional<std::string>("a\rb\x01\x7f\u0085\u009f\u00a0\t")),
         "a\\u{d}b\\u{1}\\u{7f}\\u{85}\\u{9f}\u00a0\t"},
        {cell_text(std::string("a\0b", 3)), "a\\u{0}b"},
        // So are the characters that reorder or hide text; visible spaces stay.
        {cell_text(std::string("\u202eexe.txt\u202c \u2066x\u2069 a\u200bb\ufeff \u3000\u2003")),
         "\\u{202e}exe.txt\\u{202c} \\u{2066}x\\u{2069} a\\u{200b}b\\u{feff} \u3000\u2003"},
        {cell_text(TextList{"input0", ""}), "[\"input0\",\"\"]"},
        {cell_text(TextList{"\"\\/\b\f\n\r\t\x01\x1f\x7f é ☃"}),
         "[\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\\u{7f} é ☃\"]"},
        {cell_text(TextList{std::string_view("a\0b", 3)}), "[\"a\\u0000b\"]"},
    };
    // All rows are computed when the array is built, before any comparison runs; a failure shows
    // the produced text beside the expected one.
    for (const Row& row : rows) EXPECT_EQ(row.text, row.expected);
}

// Every range of the invisible set, at its ends and in its middle, is escaped in a cell (but line
// feed and tab) and in the escaped quoted line of a report (but tab); the characters just
// outside a range are shown as they are.
TEST(CellText, EveryRangeOfTheInvisibleSetIsEscaped) {
    using quib::text::append_utf8;
    using quib::text::invisible_ranges;
    // Builds the UTF-8 bytes of one code point, so the inputs do not depend on how this source
    // file is encoded.
    const auto utf8 = [](char32_t cp) {
        std::string out;
        append_utf8(out, cp);
        return out;
    };
    // The escaped form comes from the same helper that cell_text and the quoted line are expected
    // to use. This test therefore pins which characters are escaped, while FieldValues pins the
    // spelling.
    const auto escape = [](char32_t cp) {
        std::string out;
        text::append_code_point_escape(out, cp);
        return out;
    };
    // The range ends are treated as inclusive, because last is probed as escaped and last + 1 as
    // shown unchanged.
    for (const auto& range : invisible_ranges) {
        // Three probes per range: first, middle and last. For a range of one code point, all three
        // are the same character.
        for (const char32_t cp : {range.first, static_cast<char32_t>(range.first + (range.last - range.first) / 2), range.last}) {
            // Line feed and tab pass through a cell unchanged, because layout treats them as a
            // line break and as whitespace.
            const bool kept = cp == '\n' || cp == '\t';
            const std::string shown = kept ? utf8(cp) : escape(cp);
            EXPECT_EQ(cell_text("a" + utf8(cp) + "b"), "a" + shown + "b") << std::hex << static_cast<std::uint32_t>(cp);
            if (cp == '\n') continue;  // a quoted line holds no line feed
            // Message "m" with a span that starts at byte 4, just after "k = ", which is the first
            // byte of the probed character.
            ConfigError error{"m", ByteSpan{4, 5}, {}, {}};
            error.quote_source("k = " + utf8(cp) + "x");
            EXPECT_TRUE(error.render(ConfigError::QuotedLine::Escaped).ends_with("1 | k = " + shown + "x\n  |     " +
                                                                                 std::string(shown.size(), '^') + "\nm\n"))
                << std::hex << static_cast<std::uint32_t>(cp);
        }
        // The neighbours just outside each range must be shown as they are. This also requires
        // that no two ranges touch, because a neighbour lying inside another range would be
        // escaped.
        for (const char32_t cp : {static_cast<char32_t>(range.first - 1), static_cast<char32_t>(range.last + 1)}) {
            // A range starting at 0 has no predecessor, since first - 1 would wrap in char32_t.
            // Surrogates and values above 0x10FFFF are not Unicode scalar values, so append_utf8
            // is not given them.
            if (range.first == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) continue;
            EXPECT_EQ(cell_text(utf8(cp)), utf8(cp)) << std::hex << static_cast<std::uint32_t>(cp);
        }
    }
    // The ones found shown as nothing before: fillers, format characters of other scripts, tags.
    EXPECT_EQ(cell_text(std::string("\u115f\u3164\U0001D173\U00013439\U0001BCA0\u0600\U000110BD\U000E0041\u202e")),
              "\\u{115f}\\u{3164}\\u{1d173}\\u{13439}\\u{1bca0}\\u{600}\\u{110bd}\\u{e0041}\\u{202e}");
}

// same_value compares two values as their JSON forms would compare, not as their C++ values would.
TEST(CellText, SameValueComparesAsTheJsonFormsWould) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    using Floats = std::optional<std::vector<float>>;
    EXPECT_TRUE(same_value(Floats(), Floats()));
    EXPECT_FALSE(same_value(Floats(), Floats(std::vector<float>{})));
    // NaN and both infinities all become null, and -0.0 equals 0.0 as a JSON number, so these two
    // lists are the same element by element.
    EXPECT_TRUE(same_value(Floats(std::vector<float>{nan, -inf, -0.0f}), Floats(std::vector<float>{inf, nan, 0.0f})));
    EXPECT_FALSE(same_value(Floats(std::vector<float>{1.0f}), Floats(std::vector<float>{1.0f, 2.0f})));
    EXPECT_FALSE(same_value(Floats(std::vector<float>{inf}), Floats(std::vector<float>{1.0f})));
    EXPECT_TRUE(same_value(std::optional<bool>(false), std::optional<bool>(false)));
    // The text "null" and an absent text differ, as do "" and absent, because a JSON string is
    // never the same as null.
    EXPECT_FALSE(same_value(std::optional<std::string>("null"), std::optional<std::string>()));
    EXPECT_FALSE(same_value(std::optional<std::string>(""), std::optional<std::string>()));
    using Shapes = ShapeList;
    EXPECT_TRUE(same_value(Shapes{{1}, {}}, Shapes{{1}, {}}));
    EXPECT_FALSE(same_value(Shapes{{1}}, Shapes{{1, 1}}));
}

namespace {

// Absent cells (cell() returns nullptr) become "<absent>", so a missing cell is never confused
// with an empty text. std::get throws if a cell holds anything other than Text, so only tables of
// plain text cells fit this helper.
std::vector<std::vector<std::string>> cell_texts(const table::Table& t) {
    std::vector<std::vector<std::string>> rows;
    for (std::size_t r = 0; r < t.row_count(); ++r) {
        std::vector<std::string>& row = rows.emplace_back();
        for (std::size_t c = 0; c < t.col_count(); ++c) {
            const table::Cell* cell = t.cell(r, c);
            row.push_back(cell ? std::get<table::Text>(cell->content().kind()).text : "<absent>");
        }
    }
    return rows;
}

// The caption row that section_table is expected to emit first.
const std::vector<std::string> captions{"Key", "Value", "Default", "Set by User?", "Description"};

}  // namespace

// Collects the keys through for_each_field and sorts them with std::string's operator<, which is
// byte order. It then compares them with the first column of every row after the captions. A
// default record is used, so the set of rows cannot depend on the values.
template <class Record>
void expect_one_row_per_key_in_byte_order() {
    std::vector<std::string> keys;
    for_each_field<Record>([&](const auto& field) { keys.emplace_back(field.key); });
    std::sort(keys.begin(), keys.end());
    const auto rows = cell_texts(section_table(Record{}));
    std::vector<std::string> row_keys;
    // Starting at 1 skips the caption row.
    for (std::size_t r = 1; r < rows.size(); ++r) row_keys.push_back(rows[r][0]);
    EXPECT_EQ(rows.at(0), captions);
    // The streamed name tells which record failed.
    EXPECT_EQ(row_keys, keys) << RecordInfo<Record>::name;
}

TEST(SectionTable, OneRowPerKeyInByteOrder) {
    expect_one_row_per_key_in_byte_order<ConfigConfig>();
    expect_one_row_per_key_in_byte_order<OnnxLoadConfig>();
    expect_one_row_per_key_in_byte_order<BuildConfig>();
    expect_one_row_per_key_in_byte_order<AccuracyAnalysisConfig>();
    expect_one_row_per_key_in_byte_order<ExportConfig>();
}

// The cells of the row of `key` (empty when the table has none), wherever the key sorts.
std::vector<std::string> row_of(const std::vector<std::vector<std::string>>& rows, std::string_view key) {
    // The search starts at row 1, so the caption "Key" never matches a key of that name. It
    // returns a copy of the row.
    for (std::size_t r = 1; r < rows.size(); ++r) {
        if (!rows[r].empty() && rows[r][0] == key) return rows[r];
    }
    return {};
}

// The row cells are key, value, default, "Set by User?" and description. The set-by-user column
// follows value equality with the default, not whether the field was assigned.
TEST(SectionTable, RowCells) {
    BuildConfig build;
    build.dataset = "null";  // reads like the empty default, yet set
    // This assigns the default value, so the row still says "No" even though the field was set.
    build.do_quantization = true;
    const auto rows = cell_texts(section_table(build));
    EXPECT_EQ(row_of(rows, "dataset"), (std::vector<std::string>{"dataset", "null", "null", "Yes",
                                                                  "Path to dataset file for quantization (default: None)"}));
    EXPECT_EQ(row_of(rows, "do_quantization"), (std::vector<std::string>{"do_quantization", "true", "true", "No",
                                                                          "Whether to quantize the model (default: true)"}));
    // A field with no description gets an empty cell, which is unlike the summary facts, where the
    // same field's description is null.
    EXPECT_EQ(row_of(cell_texts(section_table(ExportConfig{})), "export_path"),
              (std::vector<std::string>{"export_path", "null", "null", "No", ""}));
}

// A text of `lines` short lines.
std::string tall_text(int lines) {
    // Every line ends in a line feed, so the text makes a table tall rather than wide.
    std::string text;
    for (int i = 0; i < lines; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

// print_summary hands spans of pieces to the printer in batches and returns true when every batch
// was accepted. The lambda joins the batches and then splits the text back into sections.
TEST(Summary, PrintsHeadingThenTitleTableAndEmptyLinePerSection) {
    const auto titles_of = [](const Configuration& configuration) {
        std::string text;
        std::size_t batches = 0;
        EXPECT_TRUE(quib::summary::print_summary(configuration, [&](std::span<const std::string_view> pieces) {
            for (const std::string_view piece : pieces) text += piece;
            ++batches;
            // This is checked after every batch, so batches may only end at line ends.
            EXPECT_TRUE(text.ends_with("\n"));
            return true;
        }));
        EXPECT_TRUE(text.starts_with("\n[Configuration Summary]\n\n"));
        // Each section: its title line, the table from its top-left to its bottom-right corner,
        // then the line break after it and the empty line.
        std::vector<std::string> titles;
        std::size_t at = std::string_view("\n[Configuration Summary]\n\n").size();
        while (at < text.size()) {
            // The title line runs up to and including its line feed; the table's top-left corner
            // must follow directly.
            const std::size_t title_end = text.find('\n', at) + 1;
            titles.push_back(text.substr(at, title_end - at));
            EXPECT_EQ(text.compare(title_end, std::string_view("╔").size(), "╔"), 0);
            // The first bottom-right corner after the title is taken as the end of the table, so
            // this parse assumes no cell text holds that glyph.
            const std::size_t corner = text.find("╝", title_end);
            EXPECT_NE(corner, std::string::npos);
            at = corner + std::string_view("╝").size();
            // Every table, including the last one, is followed by the line break that ends its
            // bottom border and then an empty line.
            EXPECT_EQ(text.substr(at, 2), "\n\n");
            at += 2;
        }
        return std::pair(titles, batches);
    };
    Configuration configuration;
    const std::vector<std::string> four = {"[config]\n", "[load]\n", "[build]\n", "[export]\n"};
    // The accuracy_analysis section is printed only when its optional holds a value, and it sits
    // between build and export.
    const std::vector<std::string> five = {"[config]\n", "[load]\n", "[build]\n", "[accuracy_analysis]\n", "[export]\n"};
    // The default configuration fits into a single batch.
    EXPECT_EQ(titles_of(configuration), std::pair(four, std::size_t{1}));
    configuration.accuracy_analysis.emplace();
    EXPECT_EQ(titles_of(configuration).first, five);
    // A huge custom_string forces several batches without changing the section order.
    configuration.config.custom_string = tall_text(30000);  // a table far larger than one batch
    const auto [titles, batches] = titles_of(configuration);
    EXPECT_EQ(titles, five);
    EXPECT_GT(batches, 2u);
}

// The first run counts every batch, since the sink always accepts. Each later run refuses at call
// stop_at and must then get no further calls. For example, with stop_at 2, call 1 gives 1 < 2 and
// continues, while call 2 gives 2 < 2, refuses, and print_summary returns false with calls == 2.
// Refusing even the last batch still makes the result false.
TEST(Summary, StopsWhereThePrinterSaysStop) {
    Configuration configuration;
    configuration.config.custom_string = tall_text(30000);
    std::size_t all = 0;
    EXPECT_TRUE(quib::summary::print_summary(configuration, [&](std::span<const std::string_view>) { return ++all > 0; }));
    for (const std::size_t stop_at : {std::size_t{1}, std::size_t{2}, std::size_t{3}, all}) {
        std::size_t calls = 0;
        EXPECT_FALSE(quib::summary::print_summary(configuration,
                                                  [&](std::span<const std::string_view>) { return ++calls < stop_at; }));
        EXPECT_EQ(calls, stop_at);
    }
}

// JsonWriter is compact by default. Given an indent of 2, it puts each element on its own line,
// writes ": " after keys, and still writes empty objects and arrays as {} and [].
TEST(JsonWriter, SeparatorsIndentationAndWellFormedText) {
    // Taking an rvalue lets both writers be passed as temporaries. The chained calls rely on each
    // method returning the writer.
    const auto write = [](JsonWriter&& out) {
        out.begin_object().key("a").begin_array().value(std::int32_t{1}).string("x\"\n").null().end_array();
        out.key("empty").begin_object().end_object().key("none").begin_array().end_array();
        out.key("b").boolean(true).end_object();
        return out.text();
    };
    EXPECT_EQ(write(JsonWriter()), R"({"a":[1,"x\"\n",null],"empty":{},"none":[],"b":true})");
    EXPECT_EQ(write(JsonWriter(2)),
              "{\n  \"a\": [\n    1,\n    \"x\\\"\\n\",\n    null\n  ],\n  \"empty\": {},\n  \"none\": [],\n"
              "  \"b\": true\n}");
    // A byte that starts no well-formed sequence is U+FFFD; well-formed text is kept as it is.
    JsonWriter out;
    // The lone \xff, the lead \xe2 whose sequence is cut short by "b", and its stray \x80 each
    // give one U+FFFD, which makes three. The well-formed sequences that follow are copied byte
    // for byte.
    out.begin_array().string("a\xff\xe2\x80" "b\xc3\xa9\xe2\x80\xae").end_array();
    EXPECT_EQ(out.text(), "[\"a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "b\xc3\xa9\xe2\x80\xae\"]");
}

TEST(Summary, FactsFollowThePrintedRows) {
    Configuration configuration;
    configuration.build.quib_batch_size = 8;
    configuration.config.custom_string = "a\x1b";
    JsonWriter out;
    quib::support::write_summary_facts(configuration, out);
    const std::string& text = out.text();
    // Sections in their printed order, keys in byte order, values and defaults as JSON.
    EXPECT_TRUE(text.starts_with(R"([{"section":"config","key":"compress_weight","value":false,"default":false,)"
                                 R"("differs_from_default":false,"description":"Compress the model weights."},)"))
        << text;
    EXPECT_NE(text.find(R"("key":"custom_string","value":"a\u001b","default":null,"differs_from_default":true,)"), std::string::npos);
    EXPECT_NE(text.find(R"("key":"quib_batch_size","value":8,"default":null,"differs_from_default":true,)"), std::string::npos);
    EXPECT_EQ(text.find("accuracy_analysis"), std::string::npos);
    EXPECT_TRUE(text.ends_with(R"({"section":"export","key":"export_path","value":null,"default":null,)"
                               R"("differs_from_default":false,"description":null}])"));
}
