// The configuration records with their defaults, and the one key table per record that the
// loader, the toolkit call arguments, the summary and the schema all read.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <type_traits>
#include <variant>
#include <vector>

#include "configuration/field_type.hpp"
#include "configuration/fixed_string.hpp"
#include "configuration/packed_list.hpp"

namespace quib::configuration {

// What a toolkit call receives for an optional field that the file left empty.
enum class WhenEmpty {
    Omit,        // the keyword is left out
    PassNone,    // the argument is passed as None
    NeverEmpty,  // the field is not optional: it always holds a value
};

// How one field reaches its section's toolkit call. Positions number all the arguments of the
// call from 0: positional arguments first, in order, then the keywords in the order in which
// they are put into the keyword dictionary.
class ToolkitArgument {
public:
    constexpr ToolkitArgument(std::size_t position, WhenEmpty when_empty, bool positional)
        : position_(position), when_empty_(when_empty), positional_(positional) {}

    // The keyword, when it is not the field's key.
    constexpr ToolkitArgument named(std::string_view keyword) const {
        ToolkitArgument copy = *this;
        copy.keyword_ = keyword;
        return copy;
    }
    // The field holds the path of a file of arrays; the call receives the list of arrays read
    // from it instead of the path.
    constexpr ToolkitArgument read_as_arrays() const {
        ToolkitArgument copy = *this;
        copy.arrays_from_file_ = true;
        return copy;
    }

    constexpr std::size_t position() const { return position_; }
    constexpr WhenEmpty when_empty() const { return when_empty_; }
    constexpr bool is_positional() const { return positional_; }
    constexpr std::string_view keyword_or(std::string_view key) const { return keyword_.empty() ? key : keyword_; }
    constexpr bool arrays_from_file() const { return arrays_from_file_; }

private:
    std::size_t position_;
    WhenEmpty when_empty_;
    bool positional_;
    std::string_view keyword_;
    bool arrays_from_file_ = false;
};

constexpr ToolkitArgument keyword(std::size_t position, WhenEmpty when_empty) { return {position, when_empty, false}; }
constexpr ToolkitArgument positional(std::size_t position, WhenEmpty when_empty) { return {position, when_empty, true}; }

// Where a field's value stands when its section is written as an array instead of a table. It is
// part of the file format: once given, a field's position never changes.
struct ArrayPosition {
    std::size_t index;
};

constexpr ArrayPosition in_array(std::size_t index) { return {index}; }

// One key of a section record: its name in the file, the member it fills, its place in the
// section's array form, how it reaches the toolkit (every row must say both: neither has a
// default) and its documentation (nullptr for a key without a description). `.input_path()` marks
// a field that names a file the conversion reads (a text, or a list of texts), so that checking
// a configuration looks for it. `.choices_listed()` marks a field whose description ends in the
// list of every value that the toolkit accepts, "[a, b, c]", so that checking a configuration warns
// of any other (listed_choices reads it).
template <class Record, class Value>
struct Field {
    using Type = Value;  // the member's type: a FieldType's value type, or one in std::optional

    std::string_view key;
    Value Record::*member;
    ArrayPosition array_position;
    ToolkitArgument argument;
    const char* description;
    bool is_input_path = false;
    bool lists_choices = false;

    constexpr Field input_path() const {
        Field copy = *this;
        copy.is_input_path = true;
        return copy;
    }
    constexpr Field choices_listed() const {
        Field copy = *this;
        copy.lists_choices = true;
        return copy;
    }
};

// The text between the brackets that end `description`, "a, b, c"; empty when it has none.
constexpr std::string_view listed_choices(std::string_view description) {
    const std::size_t open = description.rfind('[');
    if (!description.ends_with(']') || open == std::string_view::npos) return {};
    return description.substr(open + 1, description.size() - open - 2);
}

// Calls f(choice) for each of the comma-separated choices of `listed`, without the spaces.
template <class F>
constexpr void for_each_choice(std::string_view listed, F&& f) {
    while (!listed.empty()) {
        const std::size_t comma = listed.find(',');
        std::string_view choice = listed.substr(0, comma);
        while (choice.starts_with(' ')) choice.remove_prefix(1);
        f(choice);
        listed = comma == std::string_view::npos ? std::string_view() : listed.substr(comma + 1);
    }
}

// One section of the whole file: its key and the member it fills.
template <class Record, class Value>
struct Section {
    std::string_view key;
    Value Record::*member;
};

// Specialised once per record below: `name` (used in messages) and `fields` (declared order).
template <class Record>
struct RecordInfo;

template <class Record>
concept IsRecord = requires { RecordInfo<Record>::fields; };

// One variant of a tagged union: the record it holds, the value of the union's tag that selects
// it, and the toolkit method that its record feeds.
template <class VariantRecord>
struct Variant {
    using Record = VariantRecord;
    std::string_view name;
    const char* toolkit_method;
};

namespace detail {
template <class Rows>
struct VariantOfRows;
template <class... Records>
struct VariantOfRows<std::tuple<Variant<Records>...>> {
    using type = std::variant<Records...>;
};
}  // namespace detail

// A section whose table names its variant under one key. `Info` gives `name` (used in messages),
// `tag` (that key), `tag_description` and `variants` (rows of Variant, in the order in which
// messages list them); the union holds the record of one of them, the first by default.
template <class UnionInfo>
struct TaggedUnion {
    using Info = UnionInfo;
    typename detail::VariantOfRows<std::remove_const_t<decltype(Info::variants)>>::type variant;
};

template <class T>
concept IsUnion = std::is_base_of_v<TaggedUnion<typename T::Info>, T>;

// Calls f(row) for every variant row of the union, in declared order.
template <IsUnion Union, class F>
constexpr void for_each_variant(F&& f) {
    std::apply([&](const auto&... row) { (f(row), ...); }, Union::Info::variants);
}

// Calls f(record, row) with the record that the union holds and its variant row.
template <class Union, class F>
    requires IsUnion<std::remove_cvref_t<Union>>
constexpr decltype(auto) visit_variant(Union&& held, F&& f) {
    return std::visit(
        [&](auto& record) -> decltype(auto) {
            using Record = std::remove_cvref_t<decltype(record)>;
            return f(record, std::get<Variant<Record>>(std::remove_cvref_t<Union>::Info::variants));
        },
        held.variant);
}

struct ConfigConfig {
    std::optional<std::vector<float>> mean_values;
    std::optional<std::vector<float>> std_values;
    std::string quantized_dtype = "asymmetric_quantized-8";
    std::string quantized_algorithm = "normal";
    std::string quantized_method = "channel";
    std::optional<std::string> target_platform;
    std::optional<bool> quant_img_RGB2BGR = false;
    std::optional<std::string> float_dtype = "float16";
    std::uint8_t optimization_level = 3;
    std::optional<std::string> custom_string;
    std::optional<bool> remove_weight = false;
    std::optional<bool> compress_weight = false;
    std::optional<std::string> inputs_yuv_fmt;
    std::optional<bool> single_core_mode = false;
};

struct OnnxLoadConfig {
    std::string model = "model.onnx";
    std::optional<TextList> inputs;
    std::optional<ShapeList> input_size_list;
    std::optional<std::string> input_initial_val_file;
    std::optional<TextList> outputs;
};

// The `load` section: a union whose variant its `model_type` key names, one row per variant. A
// new model format is its record (with its RecordInfo below) and one row here; the first row is
// the variant of a file without a `load` section.
struct LoadVariants {
    static constexpr std::string_view name = "LoadConfig";
    static constexpr std::string_view tag = "model_type";
    static constexpr const char* tag_description = "The model format; Onnx is the only one.";
    static constexpr auto variants = std::tuple{
        Variant<OnnxLoadConfig>{"Onnx", "load_onnx"},
    };
};

struct LoadConfig : TaggedUnion<LoadVariants> {
    const OnnxLoadConfig& onnx() const { return std::get<OnnxLoadConfig>(variant); }
    OnnxLoadConfig& onnx() { return std::get<OnnxLoadConfig>(variant); }
};

struct BuildConfig {
    std::optional<bool> do_quantization = true;
    std::optional<std::string> dataset;
    std::optional<std::int32_t> quib_batch_size;
    std::optional<bool> auto_hybrid = false;
};

struct AccuracyAnalysisConfig {
    TextList inputs;
    std::optional<std::string> output_dir;
    std::optional<std::string> target;
    std::optional<std::string> device_id;
};

struct ExportConfig {
    std::optional<std::string> export_path;
};

// The whole file. An absent `accuracy_analysis` section leaves that field empty.
struct Configuration {
    ConfigConfig config;
    LoadConfig load;
    BuildConfig build;
    std::optional<AccuracyAnalysisConfig> accuracy_analysis;
    ExportConfig export_;
};

// The field tables. A row's place in its table is the order of the section's keys in the schema
// and in the template of a new file (the summary sorts them by key). Two other orders are part of
// what files and calls mean, so each row states them: `in_array`, the field's place when its
// section is written as an array (`build = [true, "data.txt"]`), and the ToolkitArgument position,
// its place in the toolkit call. A new field is one member of its record and one row, put where it
// reads best, with `in_array` the next free array position (the section's field count before it)
// wherever the row stands, so that every array-form file keeps its meaning; the array positions of
// existing rows never change (tests/cpp/configuration_tests.cpp pins them).
template <>
struct RecordInfo<ConfigConfig> {
    using R = ConfigConfig;
    using enum WhenEmpty;
    static constexpr std::string_view name = "ConfigConfig";
    static constexpr auto fields = std::tuple{
        Field{"mean_values", &R::mean_values, in_array(0), keyword(0, Omit), "Mean values for normalization."},
        Field{"std_values", &R::std_values, in_array(1), keyword(1, Omit), "Standard deviation values for normalization."},
        Field{"quantized_dtype", &R::quantized_dtype, in_array(2), keyword(2, NeverEmpty),
              "Quantized dtype. [asymmetric_quantized-8]"},
        Field{"quantized_algorithm", &R::quantized_algorithm, in_array(3), keyword(3, NeverEmpty),
              "Quantized algorithm. [normal, mmse]"}.choices_listed(),
        Field{"quantized_method", &R::quantized_method, in_array(4), keyword(4, NeverEmpty),
              "Quantized method. [channel, group, layers]"}.choices_listed(),
        Field{"target_platform", &R::target_platform, in_array(5), keyword(5, PassNone),
              "target platform [tx4810, tx4760, tx4680, tx4620, tx2180, tv1260B, tv1060, ...]"},
        Field{"quant_img_RGB2BGR", &R::quant_img_RGB2BGR, in_array(6), keyword(6, Omit), "BGR channel order instead of RGB"},
        Field{"float_dtype", &R::float_dtype, in_array(7), keyword(7, Omit), "float_dtype [float16, float32, bfloat16]"}.choices_listed(),
        Field{"optimization_level", &R::optimization_level, in_array(8), keyword(8, NeverEmpty), "Optimization level [0, 1, 2, 3]"}.choices_listed(),
        Field{"custom_string", &R::custom_string, in_array(9), keyword(9, Omit), "A custom string to add to the model."},
        Field{"remove_weight", &R::remove_weight, in_array(10), keyword(10, Omit), "Remove the weights from the model."},
        Field{"compress_weight", &R::compress_weight, in_array(11), keyword(11, Omit), "Compress the model weights."},
        Field{"inputs_yuv_fmt", &R::inputs_yuv_fmt, in_array(12), keyword(12, Omit), "Input YUV format."},
        Field{"single_core_mode", &R::single_core_mode, in_array(13), keyword(13, Omit), "Single core mode."},
    };
};

template <>
struct RecordInfo<OnnxLoadConfig> {
    using R = OnnxLoadConfig;
    using enum WhenEmpty;
    static constexpr std::string_view name = "OnnxLoadConfig";
    static constexpr auto fields = std::tuple{
        Field{"model", &R::model, in_array(0), positional(0, NeverEmpty), "Path to the ONNX model file"}.input_path(),
        Field{"inputs", &R::inputs, in_array(1), keyword(1, Omit), "Optional list of input names (e.g. [\"input0\"])"},
        Field{"input_size_list", &R::input_size_list, in_array(2), keyword(3, Omit),
              "Optional shape list matching each input (e.g. [[1, 3, 224, 224]])"},
        Field{"input_initial_val_file", &R::input_initial_val_file, in_array(3),
              keyword(4, Omit).named("input_initial_val").read_as_arrays(),
              "Path to a `.npy` or `.npz` file containing a list of NumPy arrays"}
            .input_path(),
        Field{"outputs", &R::outputs, in_array(4), keyword(2, Omit), "Optional list of output names"},
    };
};

template <>
struct RecordInfo<BuildConfig> {
    using R = BuildConfig;
    using enum WhenEmpty;
    static constexpr std::string_view name = "BuildConfig";
    static constexpr auto fields = std::tuple{
        Field{"do_quantization", &R::do_quantization, in_array(0), keyword(0, Omit),
              "Whether to quantize the model (default: true)"},
        Field{"dataset", &R::dataset, in_array(1), keyword(1, Omit), "Path to dataset file for quantization (default: None)"}
            .input_path(),
        Field{"quib_batch_size", &R::quib_batch_size, in_array(2), keyword(2, Omit), "Batch size for inference (default: None)"},
        Field{"auto_hybrid", &R::auto_hybrid, in_array(3), keyword(3, Omit),
              "Enable automatic hybrid quantization (default: false)"},
    };
};

template <>
struct RecordInfo<AccuracyAnalysisConfig> {
    using R = AccuracyAnalysisConfig;
    using enum WhenEmpty;
    static constexpr std::string_view name = "AccuracyAnalysisConfig";
    static constexpr auto fields = std::tuple{
        Field{"inputs", &R::inputs, in_array(0), keyword(0, NeverEmpty), "Input file paths for accuracy analysis."}
            .input_path(),
        Field{"output_dir", &R::output_dir, in_array(1), keyword(1, Omit),
              "Directory where accuracy snapshots and analysis files are written."},
        Field{"target", &R::target, in_array(2), keyword(2, Omit), "Optional target hardware platform for board-side analysis."},
        Field{"device_id", &R::device_id, in_array(3), keyword(3, Omit), "Optional target device ID."},
    };
};

template <>
struct RecordInfo<ExportConfig> {
    using R = ExportConfig;
    using enum WhenEmpty;
    static constexpr std::string_view name = "ExportConfig";
    static constexpr auto fields = std::tuple{
        Field{"export_path", &R::export_path, in_array(0), positional(0, PassNone), static_cast<const char*>(nullptr)},
    };
};

template <>
struct RecordInfo<Configuration> {
    using R = Configuration;
    static constexpr std::string_view name = "Configuration";
    static constexpr auto fields = std::tuple{
        Section{"config", &R::config},
        Section{"load", &R::load},
        Section{"build", &R::build},
        Section{"accuracy_analysis", &R::accuracy_analysis},
        Section{"export", &R::export_},
    };
};

// Calls f(field) for every field of Record, in declared order.
template <IsRecord Record, class F>
constexpr void for_each_field(F&& f) {
    std::apply([&](const auto&... field) { (f(field), ...); }, RecordInfo<Record>::fields);
}

// Calls f(field) for the field with the given index in declared order.
template <IsRecord Record, class F>
constexpr void with_field(std::size_t index, F&& f) {
    std::size_t i = 0;
    for_each_field<Record>([&](const auto& field) {
        if (i++ == index) f(field);
    });
}

// The index in declared order of the field whose key is `key`; the number of fields when none is.
template <IsRecord Record>
constexpr std::size_t field_index(std::string_view key) {
    std::size_t index = 0;
    bool found = false;
    for_each_field<Record>([&](const auto& field) {
        found = found || field.key == key;
        if (!found) ++index;
    });
    return index;
}

// Calls f(field) for every field of Record, in the order of the record's array form.
template <IsRecord Record, class F>
constexpr void for_each_field_in_array_order(F&& f) {
    for (std::size_t position = 0; position < std::tuple_size_v<std::remove_const_t<decltype(RecordInfo<Record>::fields)>>;
         ++position) {
        for_each_field<Record>([&](const auto& field) {
            if (field.array_position.index == position) f(field);
        });
    }
}

template <IsRecord Record>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_const_t<decltype(RecordInfo<Record>::fields)>>;

// The types a field that names input files may have: a path, or a list of paths.
template <class T>
inline constexpr bool is_path_type = std::is_same_v<T, std::string> || std::is_same_v<T, TextList>;
template <class T>
inline constexpr bool is_path_type<std::optional<T>> = is_path_type<T>;

namespace detail {

// How many rows of Record's table `holds(row)` is true of.
template <IsRecord Record, class Predicate>
consteval std::size_t count_rows(Predicate holds) {
    std::size_t count = 0;
    for_each_field<Record>([&](const auto& field) { count += holds(field) ? 1 : 0; });
    return count;
}

// The key of the row with the given index, as a template argument.
template <IsRecord Record, std::size_t Index>
inline constexpr auto row_key =
    FixedString<std::get<Index>(RecordInfo<Record>::fields).key.size()>(std::get<Index>(RecordInfo<Record>::fields).key);

}  // namespace detail

// The rules of one row of Record's table. Each is checked where the table is compiled, by a
// static assertion in this template, so that the compiler's message about a row that breaks one
// names the record and the key: "In instantiation of FieldRowCheck<ConfigConfig,
// FixedString<11>{"mean_values"}>". The array positions and the toolkit argument positions each
// number the record's fields from 0 to n-1, each once; the positional arguments come first; no
// keyword is passed twice; NeverEmpty is exactly for the fields that are not optional; only
// fields of a path type are marked as input paths; and a field marked as listing its choices has
// a description that ends in them.
template <IsRecord Record, FixedString Key>
struct FieldRowCheck {
    static constexpr std::size_t count = field_count<Record>;
    static constexpr const auto& field = std::get<field_index<Record>(Key.view())>(RecordInfo<Record>::fields);
    using Value = typename std::remove_cvref_t<decltype(field)>::Type;
    static constexpr ToolkitArgument argument = field.argument;
    static constexpr std::size_t positional_count =
        detail::count_rows<Record>([](const auto& row) { return row.argument.is_positional(); });

    static_assert(HasFieldType<value_type_of<Value>>,
                  "the field's type has no FieldType: a field holds a type that configuration/field_type.hpp describes");
    static_assert(detail::count_rows<Record>([](const auto& row) { return row.key == Key.view(); }) == 1,
                  "a key has one row in its record");
    static_assert(field.array_position.index < count &&
                      detail::count_rows<Record>([](const auto& row) {
                          return row.array_position.index == field.array_position.index;
                      }) == 1,
                  "the array positions (in_array) number the record's fields from 0, each position once");
    static_assert(argument.position() < count &&
                      detail::count_rows<Record>([](const auto& row) {
                          return row.argument.position() == argument.position();
                      }) == 1,
                  "the toolkit argument positions number the record's fields from 0, each position once");
    static_assert(argument.is_positional() == (argument.position() < positional_count),
                  "the positional toolkit arguments come before every keyword");
    static_assert(argument.is_positional() || detail::count_rows<Record>([](const auto& row) {
                      return !row.argument.is_positional() &&
                             row.argument.keyword_or(row.key) == argument.keyword_or(field.key);
                  }) == 1,
                  "no two fields pass the same keyword");
    static_assert((argument.when_empty() == WhenEmpty::NeverEmpty) != is_optional<Value>,
                  "NeverEmpty is for the fields that are not optional, and only for them");
    static_assert(!field.is_input_path || is_path_type<Value>,
                  "only a text or a list of texts is marked as an input path");
    static constexpr std::string_view description = field.description == nullptr ? "" : field.description;
    static_assert(!field.lists_choices || !listed_choices(description).empty(),
                  "a field marked as listing its choices has a description that ends in them, [a, b, c]");

    static constexpr bool ok = true;
};

// True once every row of Record's table has passed its FieldRowCheck.
template <IsRecord Record>
inline constexpr bool field_rows_checked = []<std::size_t... Index>(std::index_sequence<Index...>) {
    return (FieldRowCheck<Record, detail::row_key<Record, Index>>::ok && ...);
}(std::make_index_sequence<field_count<Record>>{});

namespace detail {
template <class Member>
struct SectionRecords {
    static constexpr bool checked = field_rows_checked<Member>;
};
template <class Member>
struct SectionRecords<std::optional<Member>> : SectionRecords<Member> {};
template <IsUnion Union>
struct SectionRecords<Union> {
    static consteval bool rows_checked() {
        bool ok = true;
        for_each_variant<Union>([&](const auto& row) {
            ok = ok && field_rows_checked<typename std::remove_cvref_t<decltype(row)>::Record>;
        });
        return ok;
    }
    static constexpr bool checked = rows_checked();
};
}  // namespace detail

// Every row of every section's record checked (FieldRowCheck), each rule with its own message.
static_assert([]<std::size_t... Section>(std::index_sequence<Section...>) {
    return (detail::SectionRecords<std::remove_cvref_t<
                decltype(std::declval<Configuration>().*std::get<Section>(RecordInfo<Configuration>::fields).member)>>::checked &&
            ...);
}(std::make_index_sequence<std::tuple_size_v<std::remove_const_t<decltype(RecordInfo<Configuration>::fields)>>>{}));

}  // namespace quib::configuration
