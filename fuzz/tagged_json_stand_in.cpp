// tagged_json over the toml++ parser, until our own reader provides it. Tables come out in the
// parser's key order (sorted), which the comparison does not look at.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "configuration/nesting.hpp"
#include "configuration/stack_runner.hpp"
#include "configuration/tagged_json.hpp"
#include "configuration/toml.hpp"
#include "configuration/toml_source.hpp"
#include "summary/json_writer.hpp"

namespace quib::configuration {
namespace {

using summary::JsonWriter;

// Every leaf becomes an object of two strings, its TOML type tag and its value as text, so
// numbers, booleans and dates are all compared as text.
void scalar(JsonWriter& out, const char* type, std::string_view value) {
    out.begin_object().key("type").string(type).key("value").string(value).end_object();
}

// NaN keeps its sign as "-nan" or "nan", and infinities become "inf" or "-inf"; finite values go
// through std::to_chars without a format, which gives the shortest text that reads back as the
// same double, so 0.1 gives "0.1".
std::string float_text(double value) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

// Zero-padded to four, two and two digits, so year 7, month 3, day 9 gives "0007-03-09".
std::string date_text(const toml::date& d) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", unsigned{d.year}, unsigned{d.month}, unsigned{d.day});
    return buffer;
}

// The fraction always has nine digits, so 7:05:00 without a fraction gives "07:05:00.000000000".
std::string time_text(const toml::time& t) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u.%09u", unsigned{t.hour}, unsigned{t.minute},
                  unsigned{t.second}, unsigned{t.nanosecond});
    return buffer;
}

// Recurses through tables and arrays; a table's members come out in the order the parser's table
// iterates them, and array elements come out bare, with no tag of their own.
void write_node(JsonWriter& out, const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::table:
            out.begin_object();
            for (auto&& [key, value] : *node.as_table()) {
                out.key(key.str());
                write_node(out, value);
            }
            out.end_object();
            return;
        case toml::node_type::array:
            out.begin_array();
            for (const toml::node& element : *node.as_array()) write_node(out, element);
            out.end_array();
            return;
        case toml::node_type::string:
            return scalar(out, "string", node.as_string()->get());
        case toml::node_type::integer:
            return scalar(out, "integer", std::to_string(node.as_integer()->get()));
        case toml::node_type::floating_point:
            return scalar(out, "float", float_text(node.as_floating_point()->get()));
        case toml::node_type::boolean:
            return scalar(out, "bool", node.as_boolean()->get() ? "true" : "false");
        case toml::node_type::date:
            return scalar(out, "date-local", date_text(node.as_date()->get()));
        case toml::node_type::time:
            return scalar(out, "time-local", time_text(node.as_time()->get()));
        case toml::node_type::date_time: {
            const toml::date_time& dt = node.as_date_time()->get();
            std::string text = date_text(dt.date) + "T" + time_text(dt.time);
            if (!dt.offset) return scalar(out, "datetime-local", text);
            // The offset is in signed minutes: -330 gives 330 / 60 = 5 and 330 % 60 = 30, so the
            // text gets "-05:30"; without an offset the value is tagged as local.
            const int minutes = dt.offset->minutes;
            char offset[16];
            std::snprintf(offset, sizeof offset, "%c%02d:%02d", minutes < 0 ? '-' : '+', std::abs(minutes) / 60,
                          std::abs(minutes) % 60);
            return scalar(out, "datetime", text + offset);
        }
        // A node of no type writes nothing at all.
        case toml::node_type::none:
            return;
    }
}

std::expected<std::string, ConfigError> parse_and_write(std::string_view text) {
    const toml::parse_result parsed = toml::parse(text);
    if (!parsed) {
        ConfigError error;
        error.message = std::string(parsed.error().description());
        // The parser's source region is turned into a byte span of the text, so the error can
        // point into the input.
        error.span = byte_span(text, parsed.error().source());
        return std::unexpected(std::move(error));
    }
    JsonWriter out;
    write_node(out, parsed.table());
    return out.text();
}

}  // namespace

// The nesting scan runs before any parse: input nested too deep fails with a one-byte span at the
// place the scan reports, and other input is parsed through run_with_stack with a size that
// parser_stack_bytes computes from the scan.
std::expected<std::string, ConfigError> tagged_json(std::string_view text) {
    const NestingScan scan = scan_nesting(text);
    if (scan.too_deep_at) {
        ConfigError error;
        error.message = "nesting too deep";
        error.span = ByteSpan{*scan.too_deep_at, *scan.too_deep_at + 1};
        return std::unexpected(std::move(error));
    }
    return run_with_stack(parser_stack_bytes(scan), [&] { return parse_and_write(text); });
}

}  // namespace quib::configuration
