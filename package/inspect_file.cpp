// The command-line package's view of one configuration file, as JSON through a C interface
// (loaded with ctypes): the load result, the summary's facts, unknown keys and input paths.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "configuration/document_schema.hpp"
#include "configuration/file_text.hpp"
#include "configuration/inspection.hpp"
#include "section/summary.hpp"

namespace {

using quib::configuration::ByteSpan;
using quib::configuration::OrderedJson;

void add_position(OrderedJson& out, std::string_view text, const ByteSpan& span) {
    const auto at = quib::configuration::position_of(text, span.start);
    out["line"] = at.line;
    out["column"] = at.column;
}

// {"error": {"message", "report", ["line", "column"]}} when the file does not load, with the
// message and the report exactly as the module gives them; otherwise {"summary": [...],
// "unknown_keys": [{"keys", "known", "line", "column"}], "input_paths": [{"keys", "path",
// ["line", "column"]}]}.
OrderedJson inspect_file(std::string_view path) {
    namespace configuration = quib::configuration;
    // No signal handler runs in here: an interrupted read is retried.
    auto text = configuration::read_config_text(path, configuration::never_stop);
    if (!text) {
        const std::string message = text.error().text();
        return {{"error", {{"message", message}, {"report", message}}}};
    }
    auto inspection = configuration::inspect_configuration(*text);
    if (!inspection) {
        const configuration::ConfigError& error = inspection.error();
        OrderedJson out = {{"message", error.message}, {"report", error.render()}};
        if (const auto at = error.position()) {
            out["line"] = at->line;
            out["column"] = at->column;
        }
        return {{"error", std::move(out)}};
    }
    OrderedJson unknown_keys = OrderedJson::array();
    for (const auto& key : inspection->unknown_keys) {
        OrderedJson entry = {{"keys", key.keys}, {"known", key.known}};
        add_position(entry, *text, key.span);
        unknown_keys.push_back(std::move(entry));
    }
    OrderedJson input_paths = OrderedJson::array();
    for (const auto& input : inspection->input_paths) {
        OrderedJson entry = {{"keys", input.keys}, {"path", input.path}};
        if (input.span) add_position(entry, *text, *input.span);
        input_paths.push_back(std::move(entry));
    }
    return {{"summary", OrderedJson(quib::section::summary_facts(inspection->configuration))},
            {"unknown_keys", std::move(unknown_keys)},
            {"input_paths", std::move(input_paths)}};
}

char* copy_out(const std::string& text) noexcept {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

}  // namespace

// The JSON text of inspect_file for the `length` bytes at `path`, to be released with
// quib_inspect_free; {"fault": message} when the inspection itself failed, and NULL only when
// not even that could be allocated.
extern "C" __attribute__((visibility("default"))) char* quib_inspect(const char* path, std::size_t length) noexcept {
    try {
        return copy_out(inspect_file(std::string_view(path, length)).dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
    } catch (const std::exception& e) {
        try {
            return copy_out(OrderedJson{{"fault", e.what()}}.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
        } catch (...) {
            return nullptr;
        }
    } catch (...) {
        return copy_out("{\"fault\": \"an internal fault occurred in native code\"}");
    }
}

extern "C" __attribute__((visibility("default"))) void quib_inspect_free(char* text) noexcept { std::free(text); }
