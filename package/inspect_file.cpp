// The command-line package's view of one configuration file, as JSON through a C interface
// (loaded with ctypes): the load result, the summary's facts, unknown keys and input paths.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "configuration/file_text.hpp"
#include "configuration/inspection.hpp"
#include "summary/json_writer.hpp"
#include "summary/summary.hpp"

namespace {

using quib::configuration::ByteSpan;
using quib::configuration::TextPosition;
using quib::summary::JsonWriter;

void write_position(JsonWriter& out, const TextPosition& at) {
    out.key("line").value(static_cast<std::uint64_t>(at.line));
    out.key("column").value(static_cast<std::uint64_t>(at.column));
}

void write_keys(JsonWriter& out, const char* name, const std::vector<std::string>& keys) {
    out.key(name).begin_array();
    for (const auto& key : keys) out.string(key);
    out.end_array();
}

// {"error": {"message", "report", "escaped_report", ["line", "column"]}} when the file does not
// load, with the message and the report exactly as the module gives them and the report as a
// terminal should show it; otherwise {"summary": [...],
// "unknown_keys": [{"keys", "known", "line", "column"}], "input_paths": [{"keys", "path",
// ["line", "column"]}]}.
std::string inspect_file(std::string_view path, const quib::platform::InterruptionCheck& interrupted) {
    namespace configuration = quib::configuration;
    JsonWriter out;
    out.begin_object();
    auto text = configuration::read_config_text(path, interrupted);
    if (!text) {
        const auto* error = std::get_if<configuration::FileError>(&text.error());
        const std::string message = error ? error->text() : "interrupted";
        out.key("error").begin_object().key("message").string(message);
        out.key("report").string(message).key("escaped_report").string(message).end_object();
        return out.end_object().text();
    }
    auto inspection = configuration::inspect_configuration(*text);
    if (!inspection) {
        using QuotedLine = configuration::ConfigError::QuotedLine;
        const configuration::ConfigError& error = inspection.error();
        out.key("error").begin_object();
        out.key("message").string(error.message).key("report").string(error.render());
        out.key("escaped_report").string(error.render(QuotedLine::Escaped));
        if (const auto at = error.position()) write_position(out, *at);
        out.end_object();
        return out.end_object().text();
    }
    out.key("summary");
    quib::summary::write_summary_facts(inspection->configuration, out);
    out.key("unknown_keys").begin_array();
    for (const auto& key : inspection->unknown_keys) {
        out.begin_object();
        write_keys(out, "keys", key.keys);
        write_keys(out, "known", key.known);
        write_position(out, configuration::position_of(*text, key.span.start));
        out.end_object();
    }
    out.end_array();
    out.key("input_paths").begin_array();
    for (const auto& input : inspection->input_paths) {
        out.begin_object();
        write_keys(out, "keys", input.keys);
        out.key("path").string(input.path);
        if (input.span) write_position(out, configuration::position_of(*text, input.span->start));
        out.end_object();
    }
    out.end_array();
    return out.end_object().text();
}

char* copy_out(const std::string& text) noexcept {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

}  // namespace

// The JSON text of inspect_file for the `length` bytes at `path`, to be released with
// quib_inspect_free; {"fault": message} when the inspection itself failed, and NULL only when
// not even that could be allocated. A read that a signal interrupts asks `stop_requested`
// (NULL: never stop), and ends with the load error "interrupted" when it returns non-zero.
extern "C" __attribute__((visibility("default"))) char* quib_inspect(const char* path, std::size_t length,
                                                                     int (*stop_requested)()) noexcept {
    try {
        const auto interrupted = [stop_requested] { return stop_requested != nullptr && stop_requested() != 0; };
        return copy_out(inspect_file(std::string_view(path, length), interrupted));
    } catch (const std::exception& e) {
        try {
            JsonWriter out;
            out.begin_object().key("fault").string(e.what()).end_object();
            return copy_out(out.text());
        } catch (...) {
            return nullptr;
        }
    } catch (...) {
        return copy_out("{\"fault\": \"an internal fault occurred in native code\"}");
    }
}

extern "C" __attribute__((visibility("default"))) void quib_inspect_free(char* text) noexcept { std::free(text); }
