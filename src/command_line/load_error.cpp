// The LoadError type and its instances.
#include "command_line/load_error.hpp"

#include <optional>
#include <string>
#include <vector>

#include "boundary/internal_fault.hpp"
#include "boundary/object_creation.hpp"

namespace quib::command_line {
namespace {

// Borrowed: the module holds the type for good.
PyObject* load_error_type = nullptr;

// The type's docstring, passed to PyErr_NewExceptionWithDoc in add_load_error_type; it names the
// attributes that make_load_error sets on each instance.
constexpr const char* load_error_doc =
    "A configuration file that does not load. str() is the module's report; the attributes\n"
    "message, report, escaped_report, quote, escaped_quote, line and column describe it, code\n"
    "says what kind of failure it is and expected what the loader expected instead. Of a\n"
    "duplicate key, keys names it and first_line and first_column say where what it names was\n"
    "defined first.";

// Gives None when there is no place, so every position attribute exists on every instance; a
// FileError, for example, has all six set to None.
Object place_object(std::optional<std::size_t> place) {
    if (!place) return Object::borrow(Py_None);
    return created_or_fault(PyLong_FromSize_t(*place), "int");
}

// One str per key, in root-to-leaf order; an empty vector gives an empty list, which is what a
// FileError gets.
Object keys_object(const std::vector<std::string>& keys) {
    return list_of(keys.size(), [&](std::size_t i) { return text_object(keys[i]); });
}

// What the command line reads of a failure instead of its message: its kind (`code`), what the
// loader expected (`expected`, empty: None), the keys of the failing value or of the key defined
// twice, and where a key defined twice was defined first.
struct Facts {
    std::string_view quote;          // the report's quoted line with its gutter and carets, or empty
    std::string_view escaped_quote;  // the same as a terminal is shown it
    std::string_view code;
    std::string_view expected;
    // A reference, not a copy, so the caller's vector must outlive make_load_error;
    // load_error(FileError) keeps a named empty vector for this.
    const std::vector<std::string>& keys;
    // Set only for a duplicate key; when it is empty, first_line and first_column become None.
    std::optional<configuration::TextPosition> first;
};

// Calls the type with the report as its only argument, so str() of the instance is the report,
// then sets each attribute from the table below; the first failure of the call or of any
// PyObject_SetAttr is fetched and returned, and the half-built instance is dropped with `error`.
std::expected<Object, PyErr> make_load_error(std::string_view message, std::string_view report,
                                             std::string_view escaped_report,
                                             std::optional<configuration::TextPosition> at,
                                             std::optional<configuration::TextPosition> end, const Facts& facts) {
    // load_error_type is set only by add_load_error_type, so that must run first.
    if (load_error_type == nullptr) internal_fault("LoadError is used before the module made it");
    const Object report_text = text_object(report);
    Object error = Object::steal(call_one_arg(load_error_type, report_text.get()));
    if (!error) return std::unexpected(fetch_exception());
    // The report attribute reuses report_text rather than making a second str, and an empty
    // `expected` becomes None, while an empty quote or code stays an empty str.
    const std::pair<const char*, Object> attributes[] = {
        {"message", text_object(message)},
        {"report", Object::borrow(report_text.get())},
        {"escaped_report", text_object(escaped_report)},
        {"line", place_object(at ? std::optional(at->line) : std::nullopt)},
        {"column", place_object(at ? std::optional(at->column) : std::nullopt)},
        {"end_line", place_object(end ? std::optional(end->line) : std::nullopt)},
        {"end_column", place_object(end ? std::optional(end->column) : std::nullopt)},
        {"quote", text_object(facts.quote)},
        {"escaped_quote", text_object(facts.escaped_quote)},
        {"keys", keys_object(facts.keys)},
        {"first_line", place_object(facts.first ? std::optional(facts.first->line) : std::nullopt)},
        {"first_column", place_object(facts.first ? std::optional(facts.first->column) : std::nullopt)},
        {"code", text_object(facts.code)},
        {"expected", facts.expected.empty() ? Object::borrow(Py_None) : text_object(facts.expected)},
    };
    for (const auto& [name, value] : attributes) {
        if (PyObject_SetAttr(error.get(), name_object(name).get(), value.get()) < 0) {
            return std::unexpected(fetch_exception());
        }
    }
    return error;
}

// A failure while building the LoadError is returned in its place; otherwise the built instance is
// captured as the error to raise.
PyErr raised(std::expected<Object, PyErr> error) {
    if (!error) return std::move(error.error());
    return PyErr::captured(std::move(*error));
}

}  // namespace

// The module takes its own reference to the type; the local Object drops its reference on return,
// so only a borrowed pointer is kept in load_error_type.
std::expected<void, PyErr> add_load_error_type(PyObject* module) {
    Object type = Object::steal(
        PyErr_NewExceptionWithDoc("quib_convert._native.LoadError", load_error_doc, PyExc_RuntimeError, nullptr));
    if (!type) return std::unexpected(fetch_exception());
    if (PyModule_AddObjectRef(module, "LoadError", type.get()) < 0) return std::unexpected(fetch_exception());
    load_error_type = type.get();
    return {};
}

// A raised error has no end, so its end_line and end_column are None.
PyErr load_error(const configuration::ConfigError& error) { return raised(load_error_object(error, std::nullopt)); }

std::expected<Object, PyErr> load_error_object(const configuration::ConfigError& error,
                                               std::optional<configuration::TextPosition> end) {
    using QuotedLine = configuration::ConfigError::QuotedLine;
    // Both quotes are kept in locals because Facts holds only string_views of them, which must
    // stay valid until make_load_error returns.
    const std::string quote = error.quoted_lines(), escaped_quote = error.quoted_lines(QuotedLine::Escaped);
    return make_load_error(error.message, error.render(), error.render(QuotedLine::Escaped), error.position(), end,
                           Facts{quote, escaped_quote, configuration::kind_name(error.kind), error.expected, error.keys,
                                 error.first_definition});
}

// A file error has no place: message, report and escaped_report are all its text, code is "file",
// and all positions and expected are None.
PyErr load_error(const configuration::FileError& error) {
    const std::string text = error.text();
    const std::vector<std::string> no_keys;
    return raised(make_load_error(text, text, text, std::nullopt, std::nullopt,
                                  Facts{{}, {}, "file", {}, no_keys, std::nullopt}));
}

PyErr load_error(RunError&& error) {
    // A RunError holding neither kind of load failure becomes whatever its into_python_error
    // gives.
    if (const auto* file = error.file_error()) return load_error(*file);
    if (const auto* config = error.config_error()) return load_error(*config);
    return std::move(error).into_python_error();
}

}  // namespace quib::command_line
