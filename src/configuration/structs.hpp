// The configuration records with their defaults, and the one key table per record that the
// loader, the call arguments and the summary all read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

namespace quib::configuration {

// One key of a record: its name in the file, the member it fills, and its documentation
// (nullptr for a key without a description).
template <class Record, class Value>
struct Field {
    std::string_view key;
    Value Record::*member;
    const char* description;
};

// Specialised once per record below: `name` (used in messages) and `fields` (declared order).
template <class Record>
struct RecordInfo;

template <class Record>
concept IsRecord = requires { RecordInfo<Record>::fields; };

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
    std::optional<std::vector<std::string>> inputs;
    std::optional<std::vector<std::vector<std::uint64_t>>> input_size_list;
    std::optional<std::string> input_initial_val_file;
    std::optional<std::vector<std::string>> outputs;
};

// The `load` section: a union selected by its `model_type` key; Onnx is the only variant.
struct LoadConfig {
    std::variant<OnnxLoadConfig> variant;

    const OnnxLoadConfig& onnx() const { return std::get<OnnxLoadConfig>(variant); }
};

struct BuildConfig {
    std::optional<bool> do_quantization = true;
    std::optional<std::string> dataset;
    std::optional<std::int32_t> quib_batch_size;
    std::optional<bool> auto_hybrid = false;
};

struct AccuracyAnalysisConfig {
    std::vector<std::string> inputs;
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

template <>
struct RecordInfo<ConfigConfig> {
    using R = ConfigConfig;
    static constexpr std::string_view name = "ConfigConfig";
    static constexpr auto fields = std::tuple{
        Field{"mean_values", &R::mean_values, "Mean values for normalization."},
        Field{"std_values", &R::std_values, "Standard deviation values for normalization."},
        Field{"quantized_dtype", &R::quantized_dtype, "Quantized dtype. [asymmetric_quantized-8]"},
        Field{"quantized_algorithm", &R::quantized_algorithm, "Quantized algorithm. [normal, mmse]"},
        Field{"quantized_method", &R::quantized_method, "Quantized method. [channel, group, layers]"},
        Field{"target_platform", &R::target_platform,
              "target platform [tx4810, tx4760, tx4680, tx4620, tx2180, tv1260B, tv1060, ...]"},
        Field{"quant_img_RGB2BGR", &R::quant_img_RGB2BGR, "BGR channel order instead of RGB"},
        Field{"float_dtype", &R::float_dtype, "float_dtype [float16, float32, bfloat16]"},
        Field{"optimization_level", &R::optimization_level, "Optimization level [0, 1, 2, 3]"},
        Field{"custom_string", &R::custom_string, "A custom string to add to the model."},
        Field{"remove_weight", &R::remove_weight, "Remove the weights from the model."},
        Field{"compress_weight", &R::compress_weight, "Compress the model weights."},
        Field{"inputs_yuv_fmt", &R::inputs_yuv_fmt, "Input YUV format."},
        Field{"single_core_mode", &R::single_core_mode, "Single core mode."},
    };
};

template <>
struct RecordInfo<OnnxLoadConfig> {
    using R = OnnxLoadConfig;
    static constexpr std::string_view name = "OnnxLoadConfig";
    static constexpr auto fields = std::tuple{
        Field{"model", &R::model, "Path to the ONNX model file"},
        Field{"inputs", &R::inputs, "Optional list of input names (e.g. [\"input0\"])"},
        Field{"input_size_list", &R::input_size_list,
              "Optional shape list matching each input (e.g. [[1, 3, 224, 224]])"},
        Field{"input_initial_val_file", &R::input_initial_val_file,
              "Path to a `.npy` or `.npz` file containing a list of NumPy arrays"},
        Field{"outputs", &R::outputs, "Optional list of output names"},
    };
};

template <>
struct RecordInfo<BuildConfig> {
    using R = BuildConfig;
    static constexpr std::string_view name = "BuildConfig";
    static constexpr auto fields = std::tuple{
        Field{"do_quantization", &R::do_quantization, "Whether to quantize the model (default: true)"},
        Field{"dataset", &R::dataset, "Path to dataset file for quantization (default: None)"},
        Field{"quib_batch_size", &R::quib_batch_size, "Batch size for inference (default: None)"},
        Field{"auto_hybrid", &R::auto_hybrid, "Enable automatic hybrid quantization (default: false)"},
    };
};

template <>
struct RecordInfo<AccuracyAnalysisConfig> {
    using R = AccuracyAnalysisConfig;
    static constexpr std::string_view name = "AccuracyAnalysisConfig";
    static constexpr auto fields = std::tuple{
        Field{"inputs", &R::inputs, "Input file paths for accuracy analysis."},
        Field{"output_dir", &R::output_dir,
              "Directory where accuracy snapshots and analysis files are written."},
        Field{"target", &R::target, "Optional target hardware platform for board-side analysis."},
        Field{"device_id", &R::device_id, "Optional target device ID."},
    };
};

template <>
struct RecordInfo<ExportConfig> {
    using R = ExportConfig;
    static constexpr std::string_view name = "ExportConfig";
    static constexpr auto fields = std::tuple{
        Field{"export_path", &R::export_path, static_cast<const char*>(nullptr)},
    };
};

template <>
struct RecordInfo<Configuration> {
    using R = Configuration;
    static constexpr std::string_view name = "Configuration";
    static constexpr auto fields = std::tuple{
        Field{"config", &R::config, static_cast<const char*>(nullptr)},
        Field{"load", &R::load, static_cast<const char*>(nullptr)},
        Field{"build", &R::build, static_cast<const char*>(nullptr)},
        Field{"accuracy_analysis", &R::accuracy_analysis, static_cast<const char*>(nullptr)},
        Field{"export", &R::export_, static_cast<const char*>(nullptr)},
    };
};

// Calls f(field) for every field of Record, in declared order.
template <IsRecord Record, class F>
constexpr void for_each_field(F&& f) {
    std::apply([&](const auto&... field) { (f(field), ...); }, RecordInfo<Record>::fields);
}

}  // namespace quib::configuration
