// Unit tests of the summary's pieces: field documentation, JSON forms, cell texts, equality,
// section tables and the printed pieces.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "configuration/field_docs.hpp"
#include "section/cell_text.hpp"
#include "section/section_table.hpp"
#include "section/summary.hpp"

using namespace quib::configuration;
using quib::section::cell_text;
using quib::section::json_equal;
namespace table = quib::table;

namespace {

template <class Record>
std::vector<std::string> property_names() {
    const Json schema = section_schema<Record>();
    std::vector<std::string> names;
    for (const auto& [name, property] : schema.at("properties").items()) names.push_back(name);
    return names;
}

}  // namespace

TEST(FieldDocs, PropertiesListEveryKeyInByteOrder) {
    EXPECT_EQ(property_names<ConfigConfig>(),
              (std::vector<std::string>{"compress_weight", "custom_string", "float_dtype", "inputs_yuv_fmt",
                                        "mean_values", "optimization_level", "quant_img_RGB2BGR",
                                        "quantized_algorithm", "quantized_dtype", "quantized_method",
                                        "remove_weight", "single_core_mode", "std_values", "target_platform"}));
    EXPECT_EQ(property_names<OnnxLoadConfig>(),
              (std::vector<std::string>{"input_initial_val_file", "input_size_list", "inputs", "model", "outputs"}));
    EXPECT_EQ(property_names<BuildConfig>(),
              (std::vector<std::string>{"auto_hybrid", "dataset", "do_quantization", "quib_batch_size"}));
    EXPECT_EQ(property_names<AccuracyAnalysisConfig>(),
              (std::vector<std::string>{"device_id", "inputs", "output_dir", "target"}));
    EXPECT_EQ(property_names<ExportConfig>(), (std::vector<std::string>{"export_path"}));
}

TEST(FieldDocs, DescriptionsStandInEachProperty) {
    const Json load = section_schema<OnnxLoadConfig>().at("properties");
    EXPECT_EQ(load.at("inputs").at("description"), "Optional list of input names (e.g. [\"input0\"])");
    EXPECT_EQ(section_schema<ConfigConfig>().at("properties").at("target_platform").at("description"),
              "target platform [tx4810, tx4760, tx4680, tx4620, tx2180, tv1260B, tv1060, ...]");
    EXPECT_EQ(section_schema<ExportConfig>().at("properties").at("export_path"), Json::object());
}

// Every key's default as the summary prints it.
TEST(FieldDocs, DefaultRecordsAsPrinted) {
    struct Row {
        std::string key;
        std::string printed;
    };
    const auto check = [](const auto& record, const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            EXPECT_EQ(cell_text(field_value(record, row.key)), row.printed) << row.key;
        }
        EXPECT_EQ(json_form(record).size(), rows.size());
    };
    check(default_record<ConfigConfig>(), {{"compress_weight", "false"},
                                           {"custom_string", "null"},
                                           {"float_dtype", "float16"},
                                           {"inputs_yuv_fmt", "null"},
                                           {"mean_values", "null"},
                                           {"optimization_level", "3"},
                                           {"quant_img_RGB2BGR", "false"},
                                           {"quantized_algorithm", "normal"},
                                           {"quantized_dtype", "asymmetric_quantized-8"},
                                           {"quantized_method", "channel"},
                                           {"remove_weight", "false"},
                                           {"single_core_mode", "false"},
                                           {"std_values", "null"},
                                           {"target_platform", "null"}});
    check(default_record<OnnxLoadConfig>(), {{"input_initial_val_file", "null"},
                                             {"input_size_list", "null"},
                                             {"inputs", "null"},
                                             {"model", "model.onnx"},
                                             {"outputs", "null"}});
    check(default_record<BuildConfig>(),
          {{"auto_hybrid", "false"}, {"dataset", "null"}, {"do_quantization", "true"}, {"quib_batch_size", "null"}});
    check(default_record<AccuracyAnalysisConfig>(),
          {{"device_id", "null"}, {"inputs", "[]"}, {"output_dir", "null"}, {"target", "null"}});
    check(default_record<ExportConfig>(), {{"export_path", "null"}});
}

TEST(FieldDocs, JsonFormWidensFloatsAndNullsNonFinite) {
    ConfigConfig config;
    config.mean_values = std::vector<float>{0.5f, 0.1f};
    config.std_values = std::vector<float>{std::numeric_limits<float>::infinity(), -0.0f,
                                           std::numeric_limits<float>::quiet_NaN()};
    const Json form = json_form(config);
    EXPECT_EQ(cell_text(form.at("mean_values")), "[0.5,0.10000000149011612]");
    EXPECT_EQ(cell_text(form.at("std_values")), "[null,-0.0,null]");
    EXPECT_TRUE(form.at("optimization_level").is_number_integer());

    OnnxLoadConfig load;
    load.input_size_list = std::vector<std::vector<std::uint64_t>>{{1, 3, 224, 224}, {}};
    EXPECT_EQ(cell_text(field_value(load, "input_size_list")), "[[1,3,224,224],[]]");
}

TEST(FieldDocs, FieldValueOfAMissingKeyIsNull) {
    EXPECT_TRUE(field_value(ExportConfig{}, "model_type").is_null());
    EXPECT_TRUE(field_value(json_form(ExportConfig{}), "model_type").is_null());
    EXPECT_TRUE(field_value(Json::array({1}), "export_path").is_null());
    EXPECT_EQ(field_value(Json{{"a", 2}}, "a"), Json(2));
}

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
    for (const Row& row : rows) EXPECT_EQ(cell_text(Json(row.value)), row.text) << row.text;
}

TEST(CellText, OtherValues) {
    struct Row {
        Json value;
        const char* text;
    };
    const Row rows[] = {
        {Json(nullptr), "null"},
        {Json(true), "true"},
        {Json(false), "false"},
        {Json(-42), "-42"},
        {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Json::array(), "[]"},
        {Json::array({Json::array({1, 3}), Json::array()}), "[[1,3],[]]"},
        // A string on its own is the text itself; inside an array it is quoted and escaped.
        {Json("a \"b\"\\\n\t é ☃"), "a \"b\"\\\n\t é ☃"},
        // Control characters a terminal would act on are shown escaped, wherever they are.
        {Json("\x1b[2J\x1b]0;title\x07"), "\\u{1b}[2J\\u{1b}]0;title\\u{7}"},
        {Json("a\rb\x01\x7f\u0085\u009f\u00a0"), "a\\u{d}b\\u{1}\\u{7f}\\u{85}\\u{9f}\u00a0"},
        {Json(std::string("a\0b", 3)), "a\\u{0}b"},
        // So are the characters that reorder or hide text; visible spaces stay.
        {Json("\u202eexe.txt\u202c \u2066x\u2069 a\u200bb\ufeff \u3000\u2003"),
         "\\u{202e}exe.txt\\u{202c} \\u{2066}x\\u{2069} a\\u{200b}b\\u{feff} \u3000\u2003"},
        {Json(""), ""},
        {Json::array({"input0", ""}), "[\"input0\",\"\"]"},
        {Json::array({"\"\\/\b\f\n\r\t\x01\x1f\x7f é ☃"}),
         "[\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\\u{7f} é ☃\"]"},
        {Json::array({std::string("a\0b", 3)}), "[\"a\\u0000b\"]"},
        {Json::array({1.0, 1, -0.0}), "[1.0,1,-0.0]"},
        {Json{{"b", 1}, {"a", Json::array({"x"})}}, "{\"a\":[\"x\"],\"b\":1}"},
    };
    for (const Row& row : rows) EXPECT_EQ(cell_text(row.value), row.text) << row.text;
}

TEST(CellText, DeepEqualityKeepsIntegersAndFloatsApart) {
    struct Row {
        Json a;
        Json b;
        bool equal;
    };
    const Row rows[] = {
        {Json(nullptr), Json(nullptr), true},
        {Json(3), Json(3.0), false},
        {Json(3.0), Json(3), false},
        {Json(3), Json(3u), true},
        {Json(-1), Json(std::numeric_limits<std::uint64_t>::max()), false},
        {Json(0.5), Json(0.5), true},
        {Json(0.1), Json(static_cast<double>(0.1f)), false},
        {Json(""), Json(nullptr), false},
        {Json("null"), Json(nullptr), false},
        {Json("a"), Json("a"), true},
        {Json(false), Json(false), true},
        {Json(false), Json(0), false},
        {Json::array(), Json(nullptr), false},
        {Json::array({1, 2}), Json::array({1, 2}), true},
        {Json::array({1, 2}), Json::array({1, 2.0}), false},
        {Json::array({1, 2}), Json::array({1}), false},
        {Json::array({Json::array({1})}), Json::array({Json::array({1u})}), true},
        {Json{{"a", 1}}, Json{{"a", 1}}, true},
        {Json{{"a", 1}}, Json{{"a", 1.0}}, false},
        {Json{{"a", 1}}, Json{{"b", 1}}, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(json_equal(row.a, row.b), row.equal) << row.a.dump() << " vs " << row.b.dump();
    }
}

namespace {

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

const std::vector<std::string> captions{"Key", "Value", "Default", "Set by User?", "Description"};

}  // namespace

TEST(SectionTable, RowsFollowTheSchemaProperties) {
    const auto value_of = [](const std::string& key) { return key == "b" ? Json(3) : Json(nullptr); };
    const auto default_of = [](const std::string& key) { return key == "b" ? Json(3.0) : Json(nullptr); };
    using Rows = std::vector<std::vector<std::string>>;

    for (const Json& schema : {Json::object(), Json{{"properties", Json::array()}}, Json::array()}) {
        EXPECT_EQ(cell_texts(quib::section::section_table(schema, value_of, default_of)), Rows{captions})
            << schema.dump();
    }
    const Json schema{{"properties", {{"b", {{"description", 5}}}, {"a", {{"description", "A key."}}}, {"c", 1}}}};
    EXPECT_EQ(cell_texts(quib::section::section_table(schema, value_of, default_of)),
              (Rows{captions,
                    {"a", "null", "null", "No", "A key."},
                    {"b", "3", "3.0", "Yes", ""},
                    {"c", "null", "null", "No", ""}}));
}

TEST(Summary, PrintsHeadingThenTitleTableAndEmptyLinePerSection) {
    const auto titles_of = [](const Configuration& configuration) {
        std::vector<std::string> pieces;
        quib::section::print_summary(configuration, [&](std::string_view piece) {
            pieces.emplace_back(piece);
            return true;
        });
        EXPECT_EQ(pieces.at(0), "\n[Configuration Summary]\n\n");
        std::vector<std::string> titles;
        for (std::size_t i = 1; i < pieces.size();) {
            titles.push_back(pieces[i++]);
            EXPECT_TRUE(pieces.at(i).starts_with("╔")) << pieces[i];
            // The table may come in several pieces, each ending at a line end, the last one at
            // the bottom-right corner; then its line break and the empty line.
            while (i < pieces.size() && !pieces[i].ends_with("╝")) EXPECT_TRUE(pieces[i++].ends_with("\n"));
            ++i;
            EXPECT_EQ(pieces.at(i++), "\n");
            EXPECT_EQ(pieces.at(i++), "\n");
        }
        return titles;
    };
    Configuration configuration;
    EXPECT_EQ(titles_of(configuration),
              (std::vector<std::string>{"[config]\n", "[load]\n", "[build]\n", "[export]\n"}));
    configuration.accuracy_analysis.emplace();
    EXPECT_EQ(titles_of(configuration), (std::vector<std::string>{"[config]\n", "[load]\n", "[build]\n",
                                                                  "[accuracy_analysis]\n", "[export]\n"}));
    configuration.config.mean_values.emplace(100000, 0.5f);  // a table far larger than one piece
    EXPECT_EQ(titles_of(configuration), (std::vector<std::string>{"[config]\n", "[load]\n", "[build]\n",
                                                                  "[accuracy_analysis]\n", "[export]\n"}));
}

TEST(Summary, StopsWhereThePrinterSaysStop) {
    Configuration configuration;
    configuration.config.mean_values.emplace(100000, 0.5f);
    std::size_t all = 0;
    EXPECT_TRUE(quib::section::print_summary(configuration, [&](std::string_view) { return ++all > 0; }));
    for (const std::size_t stop_at : {std::size_t{1}, std::size_t{2}, std::size_t{3}, all}) {
        std::size_t calls = 0;
        EXPECT_FALSE(quib::section::print_summary(configuration, [&](std::string_view) { return ++calls < stop_at; }));
        EXPECT_EQ(calls, stop_at);
    }
}
