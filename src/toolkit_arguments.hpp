// The toolkit call arguments made from the configuration records: keyword dictionaries and values.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "configuration/structs.hpp"
#include "object.hpp"
#include "py_err.hpp"

namespace quib {

// Value converters. Each returns a new reference; a failure of the interpreter to make the
// object is an internal fault, not an error value.
Object str_value(std::string_view text);
Object bool_value(bool value);
Object int_value(long value);
Object str_list_value(const std::vector<std::string>& texts);
// Every element widened to double: 0.1f arrives as 0.10000000149011612.
Object float_list_value(const std::vector<float>& values);
// One list of ints per shape, in order.
Object shape_list_value(const std::vector<std::vector<std::uint64_t>>& shapes);

// The keyword dictionaries of the calls `config`, `load_onnx`, `build` and `accuracy_analysis`.
// Each is a new dictionary owned by the caller, its keys inserted in the toolkit's keyword order;
// an empty optional field leaves its keyword out (only `target_platform` is passed as None). A
// failure releases everything made so far.
std::expected<Object, PyErr> config_arguments(const configuration::ConfigConfig& config);
// Reads `input_initial_val_file` through numpy.load when it is set.
std::expected<Object, PyErr> load_arguments(const configuration::OnnxLoadConfig& load);
std::expected<Object, PyErr> build_arguments(const configuration::BuildConfig& build);
std::expected<Object, PyErr> accuracy_arguments(const configuration::AccuracyAnalysisConfig& accuracy);

// The only argument of `export_quib`: the export path, or None.
Object export_argument(const configuration::ExportConfig& export_);

}  // namespace quib
