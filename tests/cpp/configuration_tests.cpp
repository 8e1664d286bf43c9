// Unit tests of the configuration loader: defaults, conversions, messages and position reports.
#include <gtest/gtest.h>

#include "row_name.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "configuration/file_text.hpp"
#include "configuration/found_value_text.hpp"
#include "configuration/loader.hpp"
#include "text/escaping.hpp"
#include "text/utf8.hpp"

using namespace quib::configuration;
namespace platform = quib::platform;
namespace text = quib::text;

namespace {

Configuration load_ok(std::string_view text) {
    auto c = parse_configuration(text);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().render());
    return c ? *c : Configuration{};
}

std::string load_error(std::string_view text) {
    auto c = parse_configuration(text);
    if (c) return "<loaded>";
    return c.error().render();
}

// The error with what its report quotes of `source`.
ConfigError quoted(ConfigError error, std::string_view source) {
    error.quote_source(source);
    return error;
}

// The message line of a failed load (the last line of the report).
std::string message_of(std::string_view text) {
    std::string report = load_error(text);
    if (report == "<loaded>") return report;
    report.pop_back();
    return report.substr(report.rfind('\n') + 1);
}

}  // namespace

TEST(Values, SectionsKeysAndConversions) {
    const Configuration c = load_ok(
        "[config]\n"
        "mean_values = [0, 0.1, 1e40]\n"
        "optimization_level = 7\n"
        "target_platform = \"tx4810\"\n"
        "do_quantisation = false  # unknown keys are ignored\n"
        "[load]\n"
        "model_type = \"Onnx\"\n"
        "model = \"net.onnx\"\n"
        "input_size_list = [[1, 3, 224, 224]]\n"
        "[build]\n"
        "quib_batch_size = -1\n"
        "[accuracy_analysis]\n"
        "[extra]\n"
        "anything = 1979-05-27\n"
        "[export]\n"
        "export_path = \"out.quib\"\n");
    EXPECT_EQ(*c.config.mean_values, (std::vector<float>{0.0f, 0.1f, std::numeric_limits<float>::infinity()}));
    EXPECT_EQ(c.config.optimization_level, 7);
    EXPECT_EQ(c.config.target_platform, "tx4810");
    EXPECT_EQ(c.load.onnx().model, "net.onnx");
    EXPECT_EQ(*c.load.onnx().input_size_list, (ShapeList{{1, 3, 224, 224}}));
    EXPECT_EQ(c.build.quib_batch_size, -1);
    ASSERT_TRUE(c.accuracy_analysis.has_value());
    EXPECT_TRUE(c.accuracy_analysis->inputs.empty());
    EXPECT_EQ(c.export_.export_path, "out.quib");
}

// Integers from 2^63 on reach unsigned and float fields; a float literal of many digits rounds.
TEST(Values, WideIntegersAndLongFloats) {
    const Configuration c = load_ok(
        "ignored = 1." + std::string(128, '3') + "\n"
        "[config]\n"
        "mean_values = [18446744073709551615, -170141183460469231731687303715884105728, 0." + std::string(128, '5') + "]\n"
        "[load]\n"
        "model_type = \"Onnx\"\n"
        "input_size_list = [[9223372036854775808, 18446744073709551615]]\n");
    EXPECT_EQ(*c.config.mean_values, (std::vector<float>{0x1p64f, -0x1p127f, 0.5555555555555556f}));
    EXPECT_EQ(*c.load.onnx().input_size_list,
              (ShapeList{{9223372036854775808u, 18446744073709551615u}}));
}

TEST(Values, SectionsWrittenAsArraysAreReadByPosition) {
    const Configuration c = load_ok(
        "build = [false, \"data.txt\"]\n"
        "load = [\"Onnx\", \"m.onnx\", [\"in0\"]]\n"
        "export = [\"x\", 1, 2]\n");
    EXPECT_EQ(c.build.do_quantization, false);
    EXPECT_EQ(c.build.dataset, "data.txt");
    EXPECT_EQ(c.build.auto_hybrid, false);
    EXPECT_EQ(c.load.onnx().model, "m.onnx");
    EXPECT_EQ(*c.load.onnx().inputs, TextList{"in0"});
    EXPECT_EQ(c.export_.export_path, "x");
}

namespace {

template <IsRecord Record>
std::vector<std::string> keys_in_array_order() {
    std::vector<std::string> keys;
    for_each_field_in_array_order<Record>([&](const auto& field) { keys.emplace_back(field.key); });
    return keys;
}

template <class Member>
struct ArrayOrders {
    static void add(const std::string& section, std::map<std::string, std::vector<std::string>>& orders) {
        orders[section] = keys_in_array_order<Member>();
    }
};
template <class Member>
struct ArrayOrders<std::optional<Member>> : ArrayOrders<Member> {};
template <IsUnion Union>
struct ArrayOrders<Union> {
    static void add(const std::string& section, std::map<std::string, std::vector<std::string>>& orders) {
        for_each_variant<Union>([&](const auto& row) {
            using Record = typename std::remove_cvref_t<decltype(row)>::Record;
            orders[section + " " + std::string(row.name)] = keys_in_array_order<Record>();
        });
    }
};

}  // namespace

// The order in which a section written as an array gives its values is part of the file format:
// every section's (each variant's of a union) is written out here, and the table's must begin with
// it, so that a reordering, or a new row given any array position but the next free one, fails. A
// new section or variant fails until its order is added here.
TEST(FieldTable, ArrayOrderOfEverySectionIsPinned) {
    std::map<std::string, std::vector<std::string>> orders;
    for_each_field<Configuration>([&](const auto& section) {
        using Member = std::remove_cvref_t<decltype(std::declval<Configuration>().*section.member)>;
        ArrayOrders<Member>::add(std::string(section.key), orders);
    });
    const std::map<std::string, std::vector<std::string>> pinned{
        {"config",
         {"mean_values", "std_values", "quantized_dtype", "quantized_algorithm", "quantized_method", "target_platform",
          "quant_img_RGB2BGR", "float_dtype", "optimization_level", "custom_string", "remove_weight", "compress_weight",
          "inputs_yuv_fmt", "single_core_mode"}},
        {"load Onnx", {"model", "inputs", "input_size_list", "input_initial_val_file", "outputs"}},
        {"build", {"do_quantization", "dataset", "quib_batch_size", "auto_hybrid"}},
        {"accuracy_analysis", {"inputs", "output_dir", "target", "device_id"}},
        {"export", {"export_path"}},
    };
    std::map<std::string, std::vector<std::string>> pinned_prefixes;
    for (const auto& [section, order] : orders) {
        const auto found = pinned.find(section);
        const std::size_t n = found == pinned.end() ? 0 : std::min(found->second.size(), order.size());
        pinned_prefixes[section].assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n));
    }
    EXPECT_EQ(pinned_prefixes, pinned);
}

struct MessageRow {
    const char* text;
    const char* message;
};

class Messages : public testing::TestWithParam<MessageRow> {};

TEST_P(Messages, FirstFailureGivesThisMessage) {
    EXPECT_EQ(message_of(GetParam().text), GetParam().message) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Loader, Messages,
    testing::Values(
        MessageRow{"config = 1", "invalid type: integer `1`, expected struct ConfigConfig"},
        MessageRow{"build = \"x\"", "invalid type: string \"x\", expected struct BuildConfig"},
        MessageRow{"accuracy_analysis = true", "invalid type: boolean `true`, expected struct AccuracyAnalysisConfig"},
        MessageRow{"export = 1979-05-27", "invalid type: map, expected struct ExportConfig"},
        MessageRow{"load = 2.5", "invalid type: floating point `2.5`, expected internally tagged enum LoadConfig"},
        MessageRow{"[config]\nmean_values = 1.5", "invalid type: floating point `1.5`, expected a sequence"},
        MessageRow{"[config]\nmean_values = [1, \"x\"]", "invalid type: string \"x\", expected f32"},
        MessageRow{"[config]\nstd_values = [[1]]", "invalid type: sequence, expected f32"},
        MessageRow{"[config]\noptimization_level = 256", "invalid value: integer `256`, expected u8"},
        MessageRow{"[config]\noptimization_level = -1", "invalid value: integer `-1`, expected u8"},
        MessageRow{"[config]\noptimization_level = 3.0", "invalid type: floating point `3.0`, expected u8"},
        MessageRow{"[config]\nquantized_dtype = {a = 1}", "invalid type: map, expected a string"},
        MessageRow{"[config]\nfloat_dtype = -inf", "invalid type: floating point `-inf`, expected a string"},
        MessageRow{"[config]\nfloat_dtype = nan", "invalid type: floating point `NaN`, expected a string"},
        MessageRow{"[config]\nfloat_dtype = 0.0000001", "invalid type: floating point `0.0000001`, expected a string"},
        MessageRow{"[config]\nremove_weight = 1", "invalid type: integer `1`, expected a boolean"},
        MessageRow{"[build]\ndo_quantization = \"true\"", "invalid type: string \"true\", expected a boolean"},
        MessageRow{"[build]\nquib_batch_size = 2147483648", "invalid value: integer `2147483648`, expected i32"},
        MessageRow{"[build]\nauto_hybrid = \"a\\\"b\\\\c\\n\\t\\e\\u0000é\"",
                   "invalid type: string \"a\\\"b\\\\c\\n\\t\\u{1b}\\0é\", expected a boolean"},
        MessageRow{"[load]\nmodel_type = \"Onnx\"\ninput_size_list = [[1, -2]]", "invalid value: integer `-2`, expected usize"},
        MessageRow{"[load]\nmodel_type = \"Onnx\"\ninput_size_list = [1]", "invalid type: integer `1`, expected a sequence"},
        MessageRow{"[load]\nmodel_type = \"Onnx\"\ninput_size_list = [[1], [2, 3.0]]", "invalid type: floating point `3.0`, expected usize"},
        MessageRow{"[accuracy_analysis]\ninputs = [\"a\", [\"b\"]]", "invalid type: sequence, expected a string"},
        MessageRow{"[load]\nmodel = \"a\"", "missing field `model_type`"},
        MessageRow{"load = []", "missing field `model_type`"},
        MessageRow{"[load]\nmodel_type = 1", "invalid type: integer `1`, expected variant identifier"},
        MessageRow{"[load]\nmodel_type = \"onnx\"", "unknown variant `onnx`, expected `Onnx`"},
        MessageRow{"load = [\"Onnx\", \"m\", [], [], \"x\", [], 7]", "invalid length 6, expected 5 elements in sequence"},
        MessageRow{"load = [\"Onnx\", 1, [], [], \"x\", [], 7]", "invalid type: integer `1`, expected a string"},
        // integers beyond 64 bits: unsigned and float fields take what fits, others name it
        MessageRow{"[config]\noptimization_level = 18446744073709551615", "invalid value: integer `18446744073709551615`, expected u8"},
        MessageRow{"[build]\nquib_batch_size = 9223372036854775808", "invalid value: integer `9223372036854775808`, expected i32"},
        MessageRow{"[config]\nremove_weight = 18446744073709551615", "invalid type: integer `18446744073709551615`, expected a boolean"},
        MessageRow{"[load]\nmodel_type = \"Onnx\"\ninput_size_list = [[18446744073709551616]]", "invalid value: integer `18446744073709551616`, expected usize"},
        MessageRow{"[config]\noptimization_level = -170141183460469231731687303715884105728", "invalid value: integer `-170141183460469231731687303715884105728`, expected u8"},
        MessageRow{"[config]\nquantized_dtype = 340282366920938463463374607431768211455", "invalid type: integer `340282366920938463463374607431768211455`, expected a string"},
        // literals no field type can hold fail whatever key holds them
        MessageRow{"ignored = 340282366920938463463374607431768211456", "integer number overflowed"},
        MessageRow{"[config]\nunknown = [1e400]", "floating-point number overflowed"},
        MessageRow{"[config]\nmean_values = [-1e309]", "floating-point number overflowed"},
        // document order decides which failure is reported
        MessageRow{"[build]\nauto_hybrid = 1\n[config]\nremove_weight = 1", "invalid type: integer `1`, expected a boolean"},
        MessageRow{"[config]\nstd_values = 1\nmean_values = true", "invalid type: integer `1`, expected a sequence"},
        // the variant is checked before any other key of `load`
        MessageRow{"[load]\nmodel = 1\nmodel_type = \"x\"", "unknown variant `x`, expected `Onnx`"},
        // text from the file shows in a message as a found string does: what a terminal would act
        // on, what breaks the line or shows as nothing, and a backslash, as escapes
        MessageRow{"[load]\nmodel_type = \"\\u001b]0;pwned\\u0007\\u202e\"",
                   "unknown variant `\\u{1b}]0;pwned\\u{7}\\u{202e}`, expected `Onnx`"},
        MessageRow{"[load]\nmodel_type = \"a\\nb\\r\\u3164\\u115f\\u00a0\\uFE0F\"",
                   "unknown variant `a\\nb\\r\\u{3164}\\u{115f}\\u{a0}\\u{fe0f}`, expected `Onnx`"},
        MessageRow{"[load]\nmodel_type = 'C:\\x\"y'", "unknown variant `C:\\\\x\"y`, expected `Onnx`"},
        MessageRow{"[build]\ndo_quantization = \"\\u115f\\U0001D173\\U000E0041\\u0600\\U000110BD\\U00013439\\U0001BCA0\"",
                   "invalid type: string \"\\u{115f}\\u{1d173}\\u{e0041}\\u{600}\\u{110bd}\\u{13439}\\u{1bca0}\", expected a boolean"}),
    [](const testing::TestParamInfo<MessageRow>& info) { return row_name(info.index, info.param.text); });

TEST(Report, WholeReports) {
    struct Row {
        const char* name;
        std::string text;
        const char* report;
    };
    const Row rows[] = {
        {"five lines with gutter and carets", "[config]\n\noptimization_level = \"3\"\n",
         "TOML parse error at line 3, column 22\n"
         "  |\n"
         "3 | optimization_level = \"3\"\n"
         "  |                      ^^^\n"
         "invalid type: string \"3\", expected u8\n"},
        {"errors inside load are positioned at the load value", "load = {model_type = \"Onnx\", inputs = [1, 2]}",
         "TOML parse error at line 1, column 8\n"
         "  |\n"
         "1 | load = {model_type = \"Onnx\", inputs = [1, 2]}\n"
         "  |        ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
         "invalid type: integer `1`, expected a string\n"},
        {"an item of a list is marked alone", "[accuracy_analysis]\ninputs = [\"a\", 2, \"c\"]",
         "TOML parse error at line 2, column 16\n"
         "  |\n"
         "2 | inputs = [\"a\", 2, \"c\"]\n"
         "  |                ^\n"
         "invalid type: integer `2`, expected a string\n"},
        {"wide gutter from line ten", std::string(9, '\n') + "[build]\nauto_hybrid = 0",
         "TOML parse error at line 11, column 15\n"
         "   |\n"
         "11 | auto_hybrid = 0\n"
         "   |               ^\n"
         "invalid type: integer `0`, expected a boolean\n"},
        {"carriage return of a CRLF line is kept", "[build]\r\nauto_hybrid = 0\r\n",
         "TOML parse error at line 2, column 15\n"
         "  |\n"
         "2 | auto_hybrid = 0\r\n"
         "  |               ^\n"
         "invalid type: integer `0`, expected a boolean\n"},
        {"columns count characters and skip the byte order mark",
         "\xEF\xBB\xBF" "build = {dataset = \"é\", auto_hybrid = 2}",
         "TOML parse error at line 1, column 40\n"
         "  |\n"
         "1 | \xEF\xBB\xBF" "build = {dataset = \"é\", auto_hybrid = 2}\n"
         "  |                                        ^\n"
         "invalid type: integer `2`, expected a boolean\n"},
    };
    for (const Row& row : rows) EXPECT_EQ(load_error(row.text), row.report) << row.name;
}

TEST(Report, SyntaxErrorUsesTheLibraryMessageWithOneCaret) {
    const std::string report = load_error("a = 1\nb = \n");
    EXPECT_TRUE(report.starts_with("TOML parse error at line 2, column ")) << report;
    EXPECT_NE(report.find("\n  |     ^\n"), std::string::npos) << report;
}

// A key or table defined twice is reported as "duplicate key" at the second definition: the whole
// key of a key-value pair, the header of a table, the segment of a dotted key.
TEST(Report, DuplicateKeyPointsAtTheSecondDefinition) {
    struct Row {
        const char* text;
        const char* marked;  // the quoted line and its carets
    };
    const Row rows[] = {
        {"a = 1\na = 2\n", "2 | a = 2\n  | ^\n"},
        {"\"dadataset\" = 1\n\"dadataset\" = 2\n", "2 | \"dadataset\" = 2\n  | ^^^^^^^^^^^\n"},
        {"'a b' = 1\n  'a b'\t= 2\n", "2 |   'a b'\t= 2\n  |   ^^^^^\n"},
        {"x.\"y\\\"z\" = 1\nx . \"y\\\"z\" = 2\n", "2 | x . \"y\\\"z\" = 2\n  | ^^^^^^^^^^\n"},
        {"t = {b = 1, \"b\" = 2}\n", "1 | t = {b = 1, \"b\" = 2}\n  |             ^^^\n"},
        {"[build]\nx = 1\n[build]\n", "3 | [build]\n  | ^\n"},
        {"x = 1\n[x]\n", "2 | [x]\n  | ^\n"},
        {"[[t]]\n[t]\n", "2 | [t]\n  | ^\n"},
        {"a.b = 1\na.b.c = 2\n", "2 | a.b.c = 2\n  |   ^\n"},
    };
    for (const Row& row : rows) {
        const std::string report = load_error(row.text);
        EXPECT_TRUE(report.ends_with(std::string(row.marked) + "duplicate key\n")) << row.text << "\n" << report;
    }
}

// A duplicate key also says, as data, which key it is and where what it names was defined first,
// counted in characters as the report's own place is; its report is as before.
TEST(Report, DuplicateKeySaysItsKeysAndWhereItWasFirstDefined) {
    struct Row {
        const char* text;
        std::vector<std::string> keys;
        TextPosition first, at;
    };
    const Row rows[] = {
        {"[config]\noptimization_level = 1\noptimization_level = 2\n", {"config", "optimization_level"}, {2, 1}, {3, 1}},
        {"t = {s = \"\u00e9\u00e9\u00e9\", k = 1, k = 2}\n", {"t", "k"}, {1, 17}, {1, 24}},
        {"[[build]]\n[build]\n", {"build"}, {1, 1}, {2, 1}},
    };
    for (const Row& row : rows) {
        const auto loaded = parse_configuration(row.text);
        ASSERT_FALSE(loaded) << row.text;
        const ConfigError& error = loaded.error();
        EXPECT_EQ(error.kind, ErrorKind::DuplicateKey) << row.text;
        EXPECT_EQ(error.keys, row.keys) << row.text;
        ASSERT_TRUE(error.first_definition) << row.text;
        EXPECT_EQ(std::pair(error.first_definition->line, error.first_definition->column), std::pair(row.first.line, row.first.column))
            << row.text;
        ASSERT_TRUE(error.position()) << row.text;
        EXPECT_EQ(std::pair(error.position()->line, error.position()->column), std::pair(row.at.line, row.at.column)) << row.text;
        EXPECT_TRUE(error.render().ends_with("^\nduplicate key\n")) << error.render();
    }
    const auto syntax = parse_configuration("a = = 1\n");
    ASSERT_FALSE(syntax);
    EXPECT_FALSE(syntax.error().first_definition);
    EXPECT_TRUE(syntax.error().keys.empty());
}

struct SpanRow {
    const char* source;
    std::size_t start, end;
    const char* expected;
};

class ReportArithmetic : public testing::TestWithParam<SpanRow> {};

TEST_P(ReportArithmetic, LineColumnAndCarets) {
    const ConfigError e = quoted({"m", ByteSpan{GetParam().start, GetParam().end}, {"a", "b"}, {}}, GetParam().source);
    EXPECT_EQ(e.render(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    ConfigError, ReportArithmetic,
    testing::Values(
        // carets stop at the end of the line
        SpanRow{"ab\ncd\n", 1, 5, "TOML parse error at line 1, column 2\n  |\n1 | ab\n  |  ^\nm\n"},
        // an empty span still gets one caret
        SpanRow{"ab\ncd", 3, 3, "TOML parse error at line 2, column 1\n  |\n2 | cd\n  | ^\nm\n"},
        // past the last byte: the column keeps counting
        SpanRow{"ab", 4, 4, "TOML parse error at line 1, column 5\n  |\n1 | ab\n  |     ^\nm\n"},
        // empty text
        SpanRow{"", 0, 0, "TOML parse error at line 1, column 1\n  |\n1 | \n  | ^\nm\n"},
        // a start inside a multi-byte character counts bytes
        SpanRow{"ééx", 2, 3, "TOML parse error at line 1, column 3\n  |\n1 | ééx\n  |   ^\nm\n"},
        // characters, not bytes, before the start
        SpanRow{"éé=1", 4, 5, "TOML parse error at line 1, column 3\n  |\n1 | éé=1\n  |   ^\nm\n"}),
    [](const testing::TestParamInfo<SpanRow>& info) { return row_name(info.index, info.param.source); });

TEST(Report, EscapedQuotedLineKeepsTheCaretsUnderWhatTheyMark) {
    struct Row {
        const char* source;
        std::size_t start, end;
        const char* quoted_and_carets;
    };
    const Row rows[] = {
        // an escape before the marked text moves the carets by its width
        {"a\u202e=\"x\"", 5, 8, "1 | a\\u{202e}=\"x\"\n  |           ^^^\n"},
        // an escape inside it widens them
        {"k = \"\x1b!\"", 4, 8, "1 | k = \"\\u{1b}!\"\n  |     ^^^^^^^^^\n"},
        // past the end of the line the column keeps counting
        {"\x1b", 3, 3, "1 | \\u{1b}\n  |         ^\n"},
    };
    for (const Row& row : rows) {
        const ConfigError e = quoted({"m", ByteSpan{row.start, row.end}, {}, {}}, row.source);
        const std::string escaped = e.render(ConfigError::QuotedLine::Escaped);
        EXPECT_TRUE(escaped.ends_with(std::string(row.quoted_and_carets) + "m\n")) << escaped;
        // The heading keeps the position in the file as written.
        EXPECT_EQ(escaped.substr(0, escaped.find('\n')), e.render().substr(0, e.render().find('\n')));
    }
    // Nothing to escape: the report as written, multi-byte characters and all.
    const ConfigError plain = quoted({"m", ByteSpan{4, 7}, {}, {}}, "\u00e9\u00e9=\"x\"\t");
    EXPECT_EQ(plain.render(ConfigError::QuotedLine::Escaped), plain.render());
}

TEST(ConfigErrorText, WithoutSpanShowsTheKeyPath) {
    EXPECT_EQ(quoted({"bad", std::nullopt, {"config", "mean_values"}, {}}, "x").render(),
              "bad\nin `config.mean_values`\n");
    EXPECT_EQ((ConfigError{"bad", std::nullopt, {}, std::nullopt}).render(), "bad\n");
}

// A found string or an unknown variant of any length shows by its first and last 512
// characters: a message stays small whatever the file.
TEST(Report, LongValuesShowTheirTwoEnds) {
    const std::string whole(text::message_piece_limit, 'x');
    EXPECT_EQ(message_of("[build]\ndo_quantization = \"" + whole + "\""),
              "invalid type: string \"" + whole + "\", expected a boolean");
    const std::string huge = std::string(600, 'a') + std::string(20'000'000, 'x') + std::string(600, 'z');
    EXPECT_EQ(message_of("[build]\ndo_quantization = \"" + huge + "\""),
              "invalid type: string \"" + std::string(512, 'a') + "\u2026" + std::string(512, 'z') + "\", expected a boolean");
    // Characters are cut whole, and escaped after the cut.
    std::string accents;
    for (int i = 0; i < 1025; ++i) accents += "\u00e9";
    std::string head, tail;
    for (int i = 0; i < 512; ++i) head += "\u00e9";
    tail = head;
    EXPECT_EQ(message_of("[load]\nmodel_type = \"\\u001b" + accents + "\\u202e\""),
              "unknown variant `\\u{1b}" + head.substr(2) + "\u2026" + tail.substr(2) + "\\u{202e}`, expected `Onnx`");
}

// A line of more than quoted_line_limit characters is quoted as a window of that many around the
// place the report marks, with "…" where text was left out; the error keeps only that window.
TEST(Report, LongLineIsQuotedAsAWindowAroundTheError) {
    const std::string prefix = "[build]\ndo_quantization = \"";  // the value starts in column 19
    const auto parsed = parse_configuration(prefix + std::string(20'000'000, 'x') + "\"\n");
    ASSERT_FALSE(parsed);
    ASSERT_TRUE(parsed.error().quote);
    EXPECT_EQ(parsed.error().quote->line.size(), quoted_line_limit + 3);  // "…" is three bytes
    const std::string report = parsed.error().render();
    EXPECT_EQ(report, "TOML parse error at line 2, column 19\n  |\n2 | do_quantization = \"" +
                          std::string(quoted_line_limit - 19, 'x') + "\u2026\n  |" + std::string(19, ' ') +
                          std::string(quoted_line_limit - 18, '^') + "\ninvalid type: string \"" + std::string(512, 'x') +
                          "\u2026" + std::string(512, 'x') + "\", expected a boolean\n");
    EXPECT_EQ(parsed.error().render(ConfigError::QuotedLine::Escaped), report);

    struct Row {
        std::string line;   // the second line of the file, after "[config]"
        std::size_t first;  // where the window starts in it (bytes), the character before it "…"
        std::size_t last;   // where it ends
        std::size_t marked, carets;  // where the carets start (bytes of the line) and how many
        const char* message;
    };
    std::string ones;
    for (int i = 0; i < 3000; ++i) ones += "1, ";
    const std::string open = "mean_values = [" + ones;  // 9015 characters
    const std::size_t half = quoted_line_limit / 2;
    const Row rows[] = {
        // in the middle: half the window before the marked text
        {open + "\"s\", " + ones + "]", 9015 - half, 9015 - half + quoted_line_limit, 9015, 3,
         "invalid type: string \"s\", expected f32"},
        // near the end: the window is the line's last quoted_line_limit characters
        {open + "\"s\"]", 9019 - quoted_line_limit, 9019, 9015, 3, "invalid type: string \"s\", expected f32"},
        // near the start
        {"mean_values = \"s" + ones + "\"", 0, quoted_line_limit, 14, quoted_line_limit - 14,
         "invalid type: string \"s1, 1, 1, 1, "},
        // past the end of the file: the caret follows the window
        {open, 9015 - quoted_line_limit, 9015, 9015, 1, "expected a value, found end of file"},
    };
    for (const Row& row : rows) {
        const bool at_end = row.message == std::string_view("expected a value, found end of file");
        const auto error = parse_configuration("[config]\n" + row.line + (at_end ? "" : "\n"));
        ASSERT_FALSE(error) << row.message;
        const std::string lines = error.error().render();
        const std::string shown = (row.first > 0 ? "\u2026" : "") + row.line.substr(row.first, row.last - row.first) +
                                  (row.last < row.line.size() ? "\u2026" : "");
        const std::size_t caret = (row.first > 0 ? 1 : 0) + row.marked - row.first;
        const std::string expected = "TOML parse error at line 2, column " + std::to_string(row.marked + 1) +
                                     "\n  |\n2 | " + shown + "\n  |" + std::string(caret + 1, ' ') +
                                     std::string(row.carets, '^') + "\n";
        EXPECT_TRUE(lines.starts_with(expected)) << row.message << "\n" << lines.substr(0, 200);
        EXPECT_TRUE(lines.substr(expected.size()).starts_with(row.message)) << lines.substr(expected.size(), 200);
        EXPECT_EQ(error.error().render(ConfigError::QuotedLine::Escaped), lines);
    }
}

// Lines up to quoted_line_limit characters are quoted whole, however many bytes they take.
TEST(Report, LinesUpToTheLimitAreQuotedWhole) {
    std::string accents;
    for (std::size_t i = 0; i < quoted_line_limit - 21; ++i) accents += "\u00e9";
    for (const std::string& line : {"mean_values = [\"s\", " + std::string(quoted_line_limit - 21, '1') + "]",
                                    "mean_values = [1, \"" + accents + "\"]"}) {
        ASSERT_EQ(quib::text::count_code_points(line), quoted_line_limit);
        const auto error = parse_configuration("[config]\n" + line + "\n");
        ASSERT_FALSE(error);
        EXPECT_EQ(error.error().quote->line, line);
        EXPECT_NE(error.error().render().find("\n2 | " + line + "\n"), std::string::npos);
    }
    // One character more, and the line is cut.
    const auto error = parse_configuration("[config]\nmean_values = [\"s\", " + std::string(quoted_line_limit - 20, '1') + "]\n");
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().quote->line, "mean_values = [\"s\", " + std::string(quoted_line_limit - 20, '1') + "\u2026");
}

// In a window the carets count the characters marked; the escaped quoted line keeps them under
// what they mark.
TEST(Report, EscapedWindowKeepsTheCaretsUnderWhatTheyMark) {
    const std::string line = "mean_values = [" + std::string(5000, ' ') + "\"\u202e\"]";  // 5019 characters
    const auto error = parse_configuration("[config]\n" + line + "\n");
    ASSERT_FALSE(error);
    const std::string before = "\n2 | \u2026" + std::string(5015 - (5019 - quoted_line_limit), ' ');
    const std::string caret_line = "  |" + std::string(1 + 5015 - (5019 - quoted_line_limit) + 1, ' ');
    EXPECT_TRUE(error.error().render().ends_with(before + "\"\u202e\"]\n" + caret_line +
                                                 "^^^\ninvalid type: string \"\\u{202e}\", expected f32\n"))
        << error.error().render().substr(0, 100);
    EXPECT_TRUE(error.error().render(ConfigError::QuotedLine::Escaped)
                    .ends_with(before + "\"\\u{202e}\"]\n" + caret_line + "^^^^^^^^^^\ninvalid type: string \"\\u{202e}\", expected f32\n"));
}

// Nesting as deep as memory allows loads or fails with a report; the mapping never recurses
// on what it does not read.
TEST(Hostile, DeepNestingLoadsOrReports) {
    std::string dotted;
    for (int i = 0; i < 200000; ++i) dotted += "a.";
    load_ok(dotted + "a = 1");
    load_ok("[" + dotted + "a]");
    load_ok("x = " + std::string(200000, '[') + std::string(200000, ']'));
    EXPECT_EQ(message_of("config = " + std::string(200000, '[') + std::string(200000, ']')),
              "invalid type: sequence, expected f32");
    EXPECT_EQ(message_of("x = " + std::string(100000, '[')), "expected a value, found end of file");
}

// The load asks its interruption check every few megabytes of text and every million values
// mapped, and ends with platform::Interrupted when it says stop, in the reader or in the mapping.
TEST(Hostile, LoadStopsWhenTheCheckSaysSo) {
    std::string text = "[config]\nmean_values = [";
    for (int i = 0; i < 2'500'000; ++i) text += "1,";  // 5 MB: read past one step, mapped past two
    text += "]\n";
    for (const int stop_at : {1, 2}) {
        int asked = 0;
        const platform::InterruptionCheck check = [&] { return ++asked == stop_at; };
        const auto stopped = parse_configuration(text, check);
        ASSERT_FALSE(stopped);
        EXPECT_TRUE(std::holds_alternative<platform::Interrupted>(stopped.error()));
        EXPECT_EQ(asked, stop_at);
    }
    int asked = 0;
    const platform::InterruptionCheck carry_on = [&] { return ++asked, false; };
    const auto loaded = parse_configuration(text, carry_on);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->config.mean_values->size(), 2'500'000u);
    EXPECT_EQ(asked, 3);
    const auto failed = parse_configuration("a = ", carry_on);
    ASSERT_FALSE(failed);
    EXPECT_EQ(std::get<ConfigError>(failed.error()).render(), load_error("a = "));
}

// TOML 1.1 additions that configurations may use: newlines and a trailing comma in inline
// tables, the \e and \xHH escapes, times without seconds.
TEST(Toml11, NewSyntaxLoads) {
    const auto c = parse_configuration(
        "config = {\n  custom_string = \"\\e[1m\\x41\",\n  mean_values = [1, 2],\n}\n"
        "started = 07:32\nwhen = 1979-05-27 07:32\n");
    ASSERT_TRUE(c) << c.error().render();
    EXPECT_EQ(c->config.custom_string, "\x1b[1mA");
    EXPECT_EQ(c->config.mean_values, (std::vector<float>{1.0f, 2.0f}));
}

TEST(FileText, ErrorsAndContent) {
    EXPECT_EQ(read_config_text(std::string("a\0b", 3)).error().text(), "file name contained an unexpected NUL byte");
    EXPECT_EQ(read_config_text("/nonexistent/x.toml").error().text(), "No such file or directory (os error 2)");
    EXPECT_EQ(read_config_text("/").error().text(), "Is a directory (os error 21)");
    const auto path = std::filesystem::temp_directory_path() / "quib_file_text_test.toml";
    std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF" "a = 1\r\n";
    EXPECT_EQ(*read_config_text(path.string()), "\xEF\xBB\xBF" "a = 1\r\n");
    std::ofstream(path, std::ios::binary) << "a = \"\xC3\"";
    EXPECT_EQ(read_config_text(path.string()).error().text(), "stream did not contain valid UTF-8");
    std::filesystem::remove(path);
}

// A read without end asks its check between pieces, and ends with platform::Interrupted, not a file
// error, when the check says stop.
TEST(FileText, EndlessReadStopsWhenTheCheckSaysSo) {
    int asked = 0;
    const auto stopped = read_config_text("/dev/zero", [&] { return ++asked == 2; });
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(std::holds_alternative<platform::Interrupted>(stopped.error()));
    EXPECT_EQ(asked, 2);
}

TEST(FoundValueText, PlainFloatText) {
    EXPECT_EQ(plain_float_text(3), "3.0");
    EXPECT_EQ(plain_float_text(1.5), "1.5");
    EXPECT_EQ(plain_float_text(-0.0), "-0.0");
    EXPECT_EQ(plain_float_text(1e-7), "0.0000001");
    EXPECT_EQ(plain_float_text(1e21), "1000000000000000000000.0");
    EXPECT_EQ(plain_float_text(0.1), "0.1");
    // Past 2^53 the fewest digits that read back, not every binary digit of the value.
    EXPECT_EQ(plain_float_text(1e23), "100000000000000000000000.0");
    EXPECT_EQ(plain_float_text(-31322315702267408.0), "-31322315702267410.0");
    EXPECT_EQ(plain_float_text(9007199254740993.0), "9007199254740992.0");
}

namespace {

struct KindRow {
    const char* text;
    ErrorKind kind;
    const char* expected;  // what the mapping expected, as data and as the message's last words
};

class ErrorKinds : public testing::TestWithParam<KindRow> {};

TEST_P(ErrorKinds, SayAsDataWhatTheMessageSays) {
    const auto loaded = parse_configuration(GetParam().text);
    ASSERT_FALSE(loaded.has_value());
    const ConfigError& error = loaded.error();
    EXPECT_EQ(kind_name(error.kind), kind_name(GetParam().kind)) << error.message;
    EXPECT_EQ(error.expected, GetParam().expected);
    const std::string expected = GetParam().expected;
    if (!expected.empty()) {
        EXPECT_TRUE(error.message.ends_with(expected) || error.message.ends_with(expected + "`")) << error.message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loader, ErrorKinds,
    testing::Values(KindRow{"[config]\noptimization_level = 300\n", ErrorKind::InvalidValue, "u8"},
                    KindRow{"[build]\nquib_batch_size = 'x'\n", ErrorKind::InvalidType, "i32"},
                    KindRow{"[config]\nmean_values = 1\n", ErrorKind::InvalidType, "a sequence"},
                    KindRow{"[load]\nmodel_type = 1\n", ErrorKind::InvalidType, "variant identifier"},
                    KindRow{"[load]\nmodel_type = 'onnx'\n", ErrorKind::UnknownVariant, "`Onnx`"},
                    KindRow{"[load]\nmodel = 'm.onnx'\n", ErrorKind::MissingField, "model_type"},
                    KindRow{"load = [\"Onnx\", \"m\", [], [], \"x\", [], 7]", ErrorKind::InvalidLength, "5 elements in sequence"},
                    KindRow{"a = 1\na = 2\n", ErrorKind::DuplicateKey, ""},
                    KindRow{"a = = 1\n", ErrorKind::Syntax, ""}),
    [](const testing::TestParamInfo<KindRow>& info) { return row_name(info.index, info.param.text); });

}  // namespace
