// Unit tests of inspect_configuration: unknown keys and input paths with the loader's positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configuration/inspection.hpp"
#include "configuration/loader.hpp"

using namespace quib::configuration;

namespace {

std::string joined(const std::vector<std::string>& keys) {
    std::string out;
    for (const auto& key : keys) out += (out.empty() ? "" : ".") + key;
    return out;
}

std::string place(std::string_view text, const ByteSpan& span) {
    const TextPosition at = position_of(text, span.start);
    return std::to_string(at.line) + ":" + std::to_string(at.column);
}

// "keys@line:column" per unknown key, in the order reported.
std::vector<std::string> unknown_keys(std::string_view text) {
    auto inspection = inspect_configuration(text);
    EXPECT_TRUE(inspection.has_value()) << text;
    std::vector<std::string> out;
    if (inspection) {
        for (const auto& key : inspection->unknown_keys) out.push_back(joined(key.keys) + "@" + place(text, key.span));
    }
    return out;
}

struct UnknownRow {
    const char* name;
    const char* text;
    std::vector<std::string> expected;
};

class UnknownKeys : public testing::TestWithParam<UnknownRow> {};

TEST_P(UnknownKeys, AreListedInDocumentOrderAtTheirKey) {
    EXPECT_EQ(unknown_keys(GetParam().text), GetParam().expected) << GetParam().text;
}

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
        UnknownRow{"ArraySectionsHaveNoKeys", "build = [true, \"d\", 1, false, \"extra element\"]\n", {}},
        UnknownRow{"UnknownSectionIsNotEntered", "[other]\na = 1\n[other.b]\nc = 2\n", {"other@1:2"}}),
    [](const testing::TestParamInfo<UnknownRow>& info) { return std::string(info.param.name); });

TEST(Inspection, LoadFailuresAreTheLoadersOwn) {
    const std::string text = "[build]\nquib_batch_size = 1.5\n[typo]\n";
    const auto inspected = inspect_configuration(text);
    const auto loaded = parse_configuration(text);
    ASSERT_FALSE(inspected.has_value());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(inspected.error().render(), loaded.error().render());
}

TEST(Inspection, InputPathsAsWrittenOrAsTheirDefault) {
    const std::string text =
        "[accuracy_analysis]\ninputs = [\"a.jpg\", \"b.jpg\"]\n"
        "[build]\ndataset = \"d.txt\"\n"
        "[load]\nmodel_type = \"Onnx\"\ninput_initial_val_file = \"v.npy\"\n";
    const auto inspection = inspect_configuration(text);
    ASSERT_TRUE(inspection.has_value());
    std::vector<std::string> paths;
    for (const auto& path : inspection->input_paths) {
        paths.push_back(joined(path.keys) + "=" + path.path + "@" + (path.span ? place(text, *path.span) : "default"));
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"load.model=model.onnx@default",
                                               "load.input_initial_val_file=v.npy@7:26",
                                               "build.dataset=d.txt@4:11",
                                               "accuracy_analysis.inputs=a.jpg@2:11",
                                               "accuracy_analysis.inputs=b.jpg@2:20"}));
}

}  // namespace
