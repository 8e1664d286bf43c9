// Unit tests of inspect_configuration: unknown keys and input paths with the loader's positions.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "configuration/inspection.hpp"
#include "configuration/loader.hpp"

using namespace quib::configuration;

namespace {

// Joins a key path with dots and no leading dot, so {"build", "dataset"} gives "build.dataset" and
// an empty path gives "".
std::string joined(const std::vector<std::string>& keys) {
    std::string out;
    for (const auto& key : keys) out += (out.empty() ? "" : ".") + key;
    return out;
}

// Only the span's start offset is placed. Lines and columns count from 1, and columns count
// characters, not bytes (see the ColumnsInCharacters row).
std::string place(std::string_view text, const ByteSpan& span) {
    const TextPosition at = position_of(text, span.start);
    return std::to_string(at.line) + ":" + std::to_string(at.column);
}

// "keys@line:column" per unknown key, in the order reported.
std::vector<std::string> unknown_keys(std::string_view text) {
    // EXPECT_TRUE rather than ASSERT_TRUE because gtest's fatal assertions can only be used in
    // functions returning void. A failed inspection therefore yields an empty list, and the
    // caller's comparison reports the failure too.
    auto inspection = inspect_configuration(text);
    EXPECT_TRUE(inspection.has_value()) << text;
    std::vector<std::string> out;
    if (inspection) {
        for (const auto& key : inspection->unknown_keys) out.push_back(joined(key.keys) + "@" + place(text, key.span));
    }
    return out;
}

// One case of the unknown-key suite: a test name, a TOML text, and the expected "keys@line:column"
// strings in report order.
struct UnknownRow {
    const char* name;
    const char* text;
    std::vector<std::string> expected;
};

class UnknownKeys : public testing::TestWithParam<UnknownRow> {};

TEST_P(UnknownKeys, AreListedInDocumentOrderAtTheirKey) {
    EXPECT_EQ(unknown_keys(GetParam().text), GetParam().expected) << GetParam().text;
}

// The final lambda turns each row's name into the test name, so names must be unique and made of
// letters, digits or underscores. In KeyAndSection the unknown key is placed at column 1 and the
// unknown table at column 2, just after "[". In DottedAndInline "build.datset" is placed at column
// 7, the last dotted segment. UnknownSectionIsNotEntered reports only "other", never keys inside
// it or its subtable.
INSTANTIATE_TEST_SUITE_P(
    Inspection, UnknownKeys,
    testing::Values(
        UnknownRow{"KnownKeysOnly", "[load]\nmodel_type = \"Onnx\"\nmodel = \"m\"\n[build]\ndataset = \"d\"\n", {}},
        UnknownRow{"KeyAndSection", "[build]\ndo_quantisation = 1\n[extra]\nx = 1\n",
                   {"build.do_quantisation@2:1", "extra@3:2"}},
        UnknownRow{"DottedAndInline", "build.datset = 1\nload = { model_type = \"Onnx\", modle = 2 }\n",
                   {"build.datset@1:7", "load.modle@2:31"}},
        UnknownRow{"ColumnsInCharacters", "config = { custom_string = \"\xC3\xA9\xC3\xA9\", x = 1 }\n",
                   {"config.x@1:34"}},
        UnknownRow{"UnknownSectionIsNotEntered", "[other]\na = 1\n[other.b]\nc = 2\n", {"other@1:2"}}),
    [](const testing::TestParamInfo<UnknownRow>& info) { return std::string(info.param.name); });

// The bad batch size comes before the unknown [typo] table. Inspection fails with exactly the
// loader's rendered error instead of listing unknown keys.
TEST(Inspection, LoadFailuresAreTheLoadersOwn) {
    const std::string text = "[build]\nquib_batch_size = 1.5\n[typo]\n";
    const auto inspected = inspect_configuration(text);
    const auto loaded = parse_configuration(text);
    ASSERT_FALSE(inspected.has_value());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(inspected.error().render(), loaded.error().render());
}

// The expected order is load, build, accuracy_analysis regardless of the document's order. The
// unwritten load.model appears with "model.onnx" and no span. Each array element gets its own span
// at its opening quote, e.g. "a.jpg" at 2:11.
TEST(Inspection, InputPathsAsWrittenOrAsTheirDefault) {
    const std::string text =
        "[accuracy_analysis]\ninputs = [\"a.jpg\", \"b.jpg\"]\n"
        "[build]\ndataset = \"d.txt\"\n"
        "[load]\nmodel_type = \"Onnx\"\ninput_initial_val_file = \"v.npy\"\n";
    const auto inspection = inspect_configuration(text);
    ASSERT_TRUE(inspection.has_value());
    std::vector<std::string> paths;
    for (const auto& path : inspection->input_paths) {
        // An absent span marks a path taken from its default rather than written in the text.
        paths.push_back(joined(path.keys) + "=" + path.path + "@" + (path.span ? place(text, *path.span) : "default"));
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"load.model=model.onnx@default",
                                               "load.input_initial_val_file=v.npy@7:26",
                                               "build.dataset=d.txt@4:11",
                                               "accuracy_analysis.inputs=a.jpg@2:11",
                                               "accuracy_analysis.inputs=b.jpg@2:20"}));
}

}  // namespace

namespace {

// "keys@line:column message" per error of the inspection that goes on after a failure.
std::vector<std::string> every_error(std::string_view text) {
    // never_stop is passed as the interruption check, so the walk runs to the end of the text.
    auto inspection = inspect_all_of_configuration(text, quib::platform::never_stop);
    EXPECT_TRUE(inspection.has_value()) << text;
    std::vector<std::string> out;
    if (inspection) {
        for (const auto& error : inspection->errors) {
            // An error without a position is printed as 0:0, which no real position takes.
            const TextPosition at = error.position().value_or(TextPosition{0, 0});
            out.push_back(joined(error.keys) + "@" + std::to_string(at.line) + ":" + std::to_string(at.column) + " " +
                          error.message);
        }
    }
    return out;
}

struct EveryErrorRow {
    std::string_view name;
    std::string_view text;
    std::vector<std::string> expected;
};

class EveryError : public testing::TestWithParam<EveryErrorRow> {};

TEST_P(EveryError, IsReportedAtItsValueInDocumentOrder) {
    EXPECT_EQ(every_error(GetParam().text), GetParam().expected) << GetParam().text;
}

// Positions point at the offending value, e.g. "300" starts at column 22 after "optimization_level
// = ". A missing tag is placed at the "[load]" header itself (1:1). In ArrayFormAtTheElement the
// second array element maps to the dataset field and is placed at that element. WholeSection
// places a non-table section at its value.
INSTANTIATE_TEST_SUITE_P(
    Inspection, EveryError,
    testing::Values(
        EveryErrorRow{"None", "[config]\noptimization_level = 2\n", {}},
        EveryErrorRow{"SeveralSections",
                      "[config]\noptimization_level = 300\nfloat_dtype = 16\n[build]\nquib_batch_size = 1.5\n",
                      {"config.optimization_level@2:22 invalid value: integer `300`, expected u8",
                       "config.float_dtype@3:15 invalid type: integer `16`, expected a string",
                       "build.quib_batch_size@5:19 invalid type: floating point `1.5`, expected i32"}},
        // Inside the union's variant each error stays at its key, not at the section.
        EveryErrorRow{"InsideTheVariant",
                      "[load]\nmodel_type = \"Onnx\"\nmodel = 1\ninputs = \"x\"\n",
                      {"load.model@3:9 invalid type: integer `1`, expected a string",
                       "load.inputs@4:10 invalid type: string \"x\", expected a sequence"}},
        // Without its tag the section is read as the first variant, for the errors of its keys.
        EveryErrorRow{"MissingTagAtTheSection", "[load]\nmodel = 2\n[build]\ndataset = 1\n",
                      {"load@1:1 missing field `model_type`", "load.model@2:9 invalid type: integer `2`, expected a string",
                       "build.dataset@4:11 invalid type: integer `1`, expected a string"}},
        // So is a section whose tag names no variant: its keys are still looked at.
        EveryErrorRow{"UnknownVariantInATable", "[load]\nmodel_type = \"onnx\"\nmodel = 1\n",
                      {"load.model_type@2:14 unknown variant `onnx`, expected `Onnx`",
                       "load.model@3:9 invalid type: integer `1`, expected a string"}},
        EveryErrorRow{"UnknownVariantInAnArray", "load = [\"onnx\", 1]\n",
                      {"load@1:9 unknown variant `onnx`, expected `Onnx`",
                       "load.model@1:17 invalid type: integer `1`, expected a string"}},
        EveryErrorRow{"ArrayFormAtTheElement", "build = [true, 5]\n",
                      {"build.dataset@1:16 invalid type: integer `5`, expected a string"}},
        EveryErrorRow{"WholeSection", "config = 5\nbuild = { dataset = 2 }\n",
                      {"config@1:10 invalid type: integer `5`, expected struct ConfigConfig",
                       "build.dataset@2:21 invalid type: integer `2`, expected a string"}}),
    [](const testing::TestParamInfo<EveryErrorRow>& info) { return std::string(info.param.name); });

// A field whose value fails keeps its default, and later fields of the same section are still
// read.
TEST(Inspection, EveryErrorKeepsTheFieldsDefaultAndTheRest) {
    const auto inspection =
        inspect_all_of_configuration("[config]\noptimization_level = -1\nfloat_dtype = \"float32\"\n", quib::platform::never_stop);
    ASSERT_TRUE(inspection.has_value());
    EXPECT_EQ(inspection->configuration.config.optimization_level, ConfigConfig{}.optimization_level);
    EXPECT_EQ(inspection->configuration.config.float_dtype, "float32");
}

// Exactly two errors are expected: the loader's one for the batch size, then one for config. The
// first must render identically to the loader's own error.
TEST(Inspection, TheFirstOfEveryErrorIsTheLoadersOutsideTheVariant) {
    const std::string text = "[build]\nquib_batch_size = \"x\"\n[config]\nremove_weight = 1\n";
    const auto all = inspect_all_of_configuration(text, quib::platform::never_stop);
    const auto first = parse_configuration(text);
    ASSERT_TRUE(all.has_value());
    ASSERT_FALSE(first.has_value());
    ASSERT_EQ(all->errors.size(), 2u);
    EXPECT_EQ(all->errors[0].render(), first.error().render());
}

// A syntax error ends the walk: the error holds a ConfigError matching the loader's, not a partial
// list.
TEST(Inspection, ASyntaxErrorStillEndsEveryError) {
    const std::string text = "[config]\noptimization_level = 300\nx = = 1\n";
    const auto all = inspect_all_of_configuration(text, quib::platform::never_stop);
    ASSERT_FALSE(all.has_value());
    EXPECT_EQ(std::get<ConfigError>(all.error()).render(), parse_configuration(text).error().render());
}

}  // namespace

// The texts cover empty input, blank lines, CRLF and non-ASCII and malformed byte sequences.
// Offsets run up to two past the end, and each must place as the plain position_of does.
TEST(LineStarts, PlaceEveryOffsetAsPositionOfDoes) {
    for (const std::string_view text : {std::string_view(""), std::string_view("a"), std::string_view("\n\n"),
                                        std::string_view("ab\r\n\xC3\xA9x\n\xFF\xC3\n"), std::string_view("x\ny")}) {
        const LineStarts lines(text);
        for (std::size_t offset = 0; offset <= text.size() + 2; ++offset) {
            const TextPosition want = position_of(text, offset);
            const TextPosition got = lines.position_of(offset);
            EXPECT_EQ(std::pair(got.line, got.column), std::pair(want.line, want.column)) << offset << " in " << text;
        }
    }
}

namespace {

// A TOML value that a field of type `Value` takes.
template <class Value>
std::string literal_for() {
    // Optionals recurse to their inner type. bool must be tested before std::is_integral_v, which
    // is also true for bool, or it would get "1". Every other type gets an empty array.
    if constexpr (quib::configuration::is_optional<Value>) {
        return literal_for<typename Value::value_type>();
    } else if constexpr (std::is_same_v<Value, bool>) {
        return "true";
    } else if constexpr (std::is_same_v<Value, std::string>) {
        return "\"d\"";
    } else if constexpr (std::is_integral_v<Value>) {
        return "1";
    } else {
        return "[]";  // the lists
    }
}

// A section in its array form: a value for each of its fields in array order, and one more.
template <class Record>
std::string array_form(std::string_view section) {
    // For example, it produces "build = [v1, v2, ..., \"one element more\"]". The member pointer's
    // field type is found with decltype and stripped of reference and const.
    std::string text = std::string(section) + " = [";
    for_each_field_in_array_order<Record>([&](const auto& field) {
        text += literal_for<std::remove_cvref_t<decltype(std::declval<Record>().*field.member)>>() + ", ";
    });
    return text + "\"one element more\"]\n";
}

}  // namespace

// Even the extra element past the last field must not show up as an unknown key.
TEST(Inspection, ArraySectionsHaveNoKeysNotEvenBeyondTheirFields) {
    const std::string text = array_form<BuildConfig>("build");
    auto inspection = inspect_configuration(text);
    ASSERT_TRUE(inspection.has_value()) << text;
    EXPECT_TRUE(inspection->unknown_keys.empty()) << text;
}

TEST(OffsetPositions, PlaceEveryOffsetAsPositionOfDoesInAnyOrder) {
    for (const std::string_view text :
         {std::string_view(""), std::string_view("a"), std::string_view("\n\n"), std::string_view("ab\r\n\xC3\xA9x\n\xFF\xC3\n"),
          std::string_view("x\ny"), std::string_view("k = \"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"\n\xE2\x82\xAC\n\nz")}) {
        // Every offset, past the end too, backwards and each twice: the walk sorts them.
        std::vector<std::size_t> offsets;
        // The post-decrement test lets the unsigned counter reach 0 without wrapping. Offsets go
        // in descending order, each pushed twice, e.g. 1, 1, 0, 0 for empty text.
        for (std::size_t offset = text.size() + 2; offset-- > 0;) offsets.insert(offsets.end(), {offset, offset});
        const auto positions = OffsetPositions::find(text, offsets, quib::platform::never_stop);
        ASSERT_TRUE(positions.has_value());
        for (std::size_t offset = 0; offset <= text.size() + 2; ++offset) {
            const TextPosition want = position_of(text, offset);
            const TextPosition got = positions->at(offset);
            EXPECT_EQ(std::pair(got.line, got.column), std::pair(want.line, want.column)) << offset << " in " << text;
        }
    }
}

TEST(OffsetPositions, ALongWalkAsksTheCheckAndStopsWhenTold) {
    // A single line of 8 << 20 bytes, long enough that the walk consults the check more than once.
    const std::string text(std::size_t{8} << 20, 'a');
    int asked = 0;
    // Answers true only on the second call. The test then expects find to fail and to make no
    // third call.
    const quib::platform::InterruptionCheck stop = [&] { return ++asked == 2; };
    const auto positions = OffsetPositions::find(text, {0, text.size() / 2, text.size() - 1}, stop);
    EXPECT_FALSE(positions.has_value());
    EXPECT_EQ(asked, 2);
}
