// Turning the configuration records into the toolkit's keyword dictionaries and arguments.
#include "configuration/impls.hpp"

#include <optional>
#include <string>
#include <utility>

#include "basic_object.hpp"

namespace quib::configuration {
namespace {

// A list of exactly `count` items, item i made by `make(i)`.
template <class Make>
Object list_of(std::size_t count, Make&& make) {
    Object list = basic_object(PyList_New(static_cast<Py_ssize_t>(count)), "list");
    for (std::size_t i = 0; i < count; ++i) {
        // PyList_SetItem takes over the reference, also when it fails.
        if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), make(i).release()) < 0) {
            basic_object(nullptr, "list");
        }
    }
    return list;
}

// The Python value of each field type.
Object python_value(const std::string& text) { return str_value(text); }
Object python_value(bool value) { return bool_value(value); }
Object python_value(std::uint8_t value) { return int_value(value); }
Object python_value(std::int32_t value) { return int_value(value); }
Object python_value(const std::vector<float>& values) { return float_list_value(values); }
Object python_value(const std::vector<std::string>& texts) { return str_list_value(texts); }
Object python_value(const std::vector<std::vector<std::uint64_t>>& shapes) { return shape_list_value(shapes); }

// A keyword dictionary filled in insertion order. The first failing store ends the filling:
// later entries are neither made nor stored, and `finish` gives that failure.
class Keywords {
public:
    Keywords() : dict_(basic_object(PyDict_New(), "dict")) {}

    bool failed() const noexcept { return error_.has_value(); }

    void set(const char* keyword, Object value) {
        if (failed()) return;
        Object key = name_object(keyword);
        if (PyObject_SetItem(dict_.get(), key.get(), value.get()) < 0) error_ = fetch_exception();
    }

    // A field that always holds a value.
    template <class T>
    void required(const char* keyword, const T& field) {
        if (!failed()) set(keyword, python_value(field));
    }

    // An optional field whose keyword is left out when it is empty.
    template <class T>
    void omitted_if_empty(const char* keyword, const std::optional<T>& field) {
        if (!failed() && field) set(keyword, python_value(*field));
    }

    // An optional field passed as None when it is empty.
    template <class T>
    void none_if_empty(const char* keyword, const std::optional<T>& field) {
        if (!failed()) set(keyword, field ? python_value(*field) : Object::borrow(Py_None));
    }

    void fail(PyErr error) { error_ = std::move(error); }

    // The dictionary, or the failure (the partly filled dictionary is released).
    std::expected<Object, PyErr> finish() && {
        if (error_) return std::unexpected(std::move(*error_));
        return std::move(dict_);
    }

private:
    Object dict_;
    std::optional<PyErr> error_;
};

// What numpy.load gives for `path`, as a list: the arrays of an archive in the order of its
// `files`, or the single loaded object alone.
std::expected<Object, PyErr> initial_values(const std::string& path) {
    Object numpy = Object::steal(PyImport_Import(name_object("numpy").get()));
    if (!numpy) return std::unexpected(fetch_exception());
    Object loaded;
    {
        Object load = Object::steal(PyObject_GetAttr(numpy.get(), name_object("load").get()));
        if (!load) return std::unexpected(fetch_exception());
        // One positional argument and no keywords: NumPy's own defaults apply (no pickles).
        loaded = Object::steal(call_one_arg(load.get(), str_value(path).get()));
        if (!loaded) return std::unexpected(fetch_exception());
    }

    // An archive is recognised by its `files` attribute, not by the file name.
    Object files = Object::steal(PyObject_GetAttr(loaded.get(), name_object("files").get()));
    if (!files) {
        PyErr error = fetch_exception();
        if (!PyErr_GivenExceptionMatches(error.type(), PyExc_AttributeError)) return std::unexpected(std::move(error));
        return list_of(1, [&](std::size_t) { return Object::borrow(loaded.get()); });
    }

    Object names = Object::steal(PyObject_GetIter(files.get()));
    if (!names) return std::unexpected(fetch_exception());
    std::vector<Object> arrays;
    while (Object name = Object::steal(PyIter_Next(names.get()))) {
        Object array = Object::steal(PyObject_GetItem(loaded.get(), name.get()));
        if (!array) return std::unexpected(fetch_exception());
        arrays.push_back(std::move(array));
    }
    if (PyErr_Occurred()) return std::unexpected(fetch_exception());
    return list_of(arrays.size(), [&](std::size_t i) { return std::move(arrays[i]); });
}

}  // namespace

Object str_value(std::string_view text) {
    return basic_object(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())), "str");
}

Object bool_value(bool value) { return Object::borrow(value ? Py_True : Py_False); }

Object int_value(long value) { return basic_object(PyLong_FromLong(value), "int"); }

Object str_list_value(const std::vector<std::string>& texts) {
    return list_of(texts.size(), [&](std::size_t i) { return str_value(texts[i]); });
}

Object float_list_value(const std::vector<float>& values) {
    return list_of(values.size(), [&](std::size_t i) {
        return basic_object(PyFloat_FromDouble(static_cast<double>(values[i])), "float");
    });
}

Object shape_list_value(const std::vector<std::vector<std::uint64_t>>& shapes) {
    return list_of(shapes.size(), [&](std::size_t i) {
        const std::vector<std::uint64_t>& shape = shapes[i];
        return list_of(shape.size(), [&](std::size_t j) {
            return basic_object(PyLong_FromUnsignedLongLong(shape[j]), "int");
        });
    });
}

std::expected<Object, PyErr> config_arguments(const ConfigConfig& config) {
    Keywords keywords;
    keywords.omitted_if_empty("mean_values", config.mean_values);
    keywords.omitted_if_empty("std_values", config.std_values);
    keywords.required("quantized_dtype", config.quantized_dtype);
    keywords.required("quantized_algorithm", config.quantized_algorithm);
    keywords.required("quantized_method", config.quantized_method);
    keywords.none_if_empty("target_platform", config.target_platform);
    keywords.omitted_if_empty("quant_img_RGB2BGR", config.quant_img_RGB2BGR);
    keywords.omitted_if_empty("float_dtype", config.float_dtype);
    keywords.required("optimization_level", config.optimization_level);
    keywords.omitted_if_empty("custom_string", config.custom_string);
    keywords.omitted_if_empty("remove_weight", config.remove_weight);
    keywords.omitted_if_empty("compress_weight", config.compress_weight);
    keywords.omitted_if_empty("inputs_yuv_fmt", config.inputs_yuv_fmt);
    keywords.omitted_if_empty("single_core_mode", config.single_core_mode);
    return std::move(keywords).finish();
}

std::expected<Object, PyErr> load_arguments(const OnnxLoadConfig& load) {
    Keywords keywords;
    keywords.omitted_if_empty("inputs", load.inputs);
    keywords.omitted_if_empty("outputs", load.outputs);
    keywords.omitted_if_empty("input_size_list", load.input_size_list);
    if (load.input_initial_val_file && !keywords.failed()) {
        auto values = initial_values(*load.input_initial_val_file);
        if (values) {
            keywords.set("input_initial_val", std::move(*values));
        } else {
            keywords.fail(std::move(values.error()));
        }
    }
    return std::move(keywords).finish();
}

std::expected<Object, PyErr> build_arguments(const BuildConfig& build) {
    Keywords keywords;
    keywords.omitted_if_empty("do_quantization", build.do_quantization);
    keywords.omitted_if_empty("dataset", build.dataset);
    keywords.omitted_if_empty("quib_batch_size", build.quib_batch_size);
    keywords.omitted_if_empty("auto_hybrid", build.auto_hybrid);
    return std::move(keywords).finish();
}

std::expected<Object, PyErr> accuracy_arguments(const AccuracyAnalysisConfig& accuracy) {
    Keywords keywords;
    keywords.required("inputs", accuracy.inputs);
    keywords.omitted_if_empty("output_dir", accuracy.output_dir);
    keywords.omitted_if_empty("target", accuracy.target);
    keywords.omitted_if_empty("device_id", accuracy.device_id);
    return std::move(keywords).finish();
}

Object export_argument(const ExportConfig& export_) {
    return export_.export_path ? str_value(*export_.export_path) : Object::borrow(Py_None);
}

}  // namespace quib::configuration
