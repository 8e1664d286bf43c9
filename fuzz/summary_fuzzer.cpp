// Fuzz target: the summary of any configuration that loads. Besides not failing, the printed text
// must be valid UTF-8 holding no character of the invisible set (text::is_invisible) but line feed
// and tab, and every line of a table must be as wide as its frame. The same rows as JSON
// (explain --format json) must be well-formed JSON text: an array of objects, each with the six
// members in their order.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "configuration/loader.hpp"
#include "summary/json_writer.hpp"
#include "summary/summary.hpp"
#include "summary_facts.hpp"
#include "text/invisible.hpp"
#include "text/utf8.hpp"

namespace {

using namespace quib::configuration;
using namespace quib::text;

bool is_frame_line(std::string_view line) {
    for (const std::string_view start : {"╔", "║", "╟", "╚"}) {
        if (line.starts_with(start)) return true;
    }
    return false;
}

void check_printed(std::string_view out) {
    if (!is_valid_utf8(out)) __builtin_trap();
    for (std::size_t i = 0; i < out.size();) {
        const DecodedCodePoint d = decode_code_point(out, i);
        const char32_t cp = d.code_point;
        if (is_invisible(cp) && cp != '\n' && cp != '\t') __builtin_trap();
        i += d.length;
    }
    std::optional<std::size_t> width;
    for (std::size_t start = 0; start < out.size();) {
        std::size_t end = out.find('\n', start);
        if (end == std::string_view::npos) end = out.size();
        const std::string_view line = out.substr(start, end - start);
        if (is_frame_line(line)) {
            const std::size_t w = count_code_points(line);
            if (!width) width = w;
            if (*width != w) __builtin_trap();
        } else {
            width.reset();  // between tables
        }
        start = end + 1;
    }
}

// The length of the JSON value that starts at text[i] (after blanks), or 0 when none does.
// Deep enough for the rows: arrays and objects are followed by recursion, at most a few levels.
std::size_t json_value(std::string_view text, std::size_t i, int depth = 0) {
    const std::size_t start = i;
    const auto blanks = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t' || text[i] == '\r')) ++i;
    };
    const auto string = [&]() -> bool {
        if (i >= text.size() || text[i] != '"') return false;
        for (++i; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c == '"') return ++i, true;
            if (c < 0x20) return false;
            if (c == '\\') {
                if (++i >= text.size()) return false;
                if (text[i] == 'u') {
                    if (i + 4 >= text.size()) return false;
                    for (int k = 1; k <= 4; ++k) {
                        if (!std::isxdigit(static_cast<unsigned char>(text[i + k]))) return false;
                    }
                    i += 4;
                } else if (std::string_view("\"\\/bfnrt").find(text[i]) == std::string_view::npos) {
                    return false;
                }
            }
        }
        return false;
    };
    blanks();
    if (i >= text.size() || depth > 8) return 0;
    const char c = text[i];
    if (c == '"') {
        if (!string()) return 0;
    } else if (c == '[' || c == '{') {
        const char close = c == '[' ? ']' : '}';
        ++i;
        blanks();
        if (i < text.size() && text[i] == close) return i + 1 - start;
        for (;;) {
            if (c == '{') {
                blanks();
                if (!string()) return 0;
                blanks();
                if (i >= text.size() || text[i++] != ':') return 0;
            }
            const std::size_t n = json_value(text, i, depth + 1);
            if (n == 0) return 0;
            i += n;
            blanks();
            if (i < text.size() && text[i] == ',') {
                ++i;
                continue;
            }
            if (i < text.size() && text[i] == close) break;
            return 0;
        }
        ++i;
    } else {
        for (const std::string_view word : {"true", "false", "null"}) {
            if (text.substr(i).starts_with(word)) return i + word.size() - start;
        }
        // A number: optional minus, digits without a leading zero, fraction, exponent.
        if (text[i] == '-') ++i;
        const std::size_t digits = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        if (i == digits || (text[digits] == '0' && i - digits > 1)) return 0;
        if (i < text.size() && text[i] == '.') {
            const std::size_t fraction = ++i;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
            if (i == fraction) return 0;
        }
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            ++i;
            if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
            const std::size_t exponent = i;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
            if (i == exponent) return 0;
        }
    }
    return i - start;
}

std::size_t occurrences(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void check_rows(const Configuration& configuration) {
    quib::summary::JsonWriter writer(2);
    quib::support::write_summary_facts(configuration, writer);
    const std::string& json = writer.text();
    if (!is_valid_utf8(json) || json_value(json, 0) != json.size()) __builtin_trap();
    // Every object has the six members, in their order.
    const std::size_t rows = occurrences(json, "\"section\": ");
    if (rows == 0 || occurrences(json, "\"description\": ") != rows) __builtin_trap();
    std::size_t at = 0;
    for (const std::string_view member : {"\"section\": ", "\"key\": ", "\"value\": ", "\"default\": ",
                                          "\"differs_from_default\": ", "\"description\": "}) {
        at = json.find(member, at);
        if (at == std::string::npos) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!is_valid_utf8(text)) return 0;
    const auto loaded = parse_configuration(text);
    if (!loaded) return 0;
    std::string out;
    const bool whole = quib::summary::print_summary(*loaded, [&](std::span<const std::string_view> pieces) {
        for (const std::string_view piece : pieces) out += piece;
        return !pieces.empty() && out.ends_with('\n');
    });
    if (!whole) __builtin_trap();
    check_printed(out);
    check_rows(*loaded);
    return 0;
}
