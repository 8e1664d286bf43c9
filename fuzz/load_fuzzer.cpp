// Fuzz target: any bytes as a configuration file, through the UTF-8 check, loading and the error
// report, as the module reads a file; and the TOML reader alone on the bytes as they are.
//
// A report, as written and escaped for a terminal, must be valid UTF-8 of the report's shape:
// "TOML parse error at line L, column C", the gutter line, the quoted line, the caret line and
// the message; or, without a place, the message and the key path. The message is one line that
// holds no invisible character (text::is_invisible: controls, line breaks, format characters),
// the escaped quoted line none but tab; and the report's size has a bound that does not grow
// with the file. The inspection that the command line's check and explain --format json read
// must load exactly as loading does (the same failure, or success) and point only into the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/inspection.hpp"
#include "configuration/loader.hpp"
#include "text/escaping.hpp"
#include "text/invisible.hpp"
#include "text/utf8.hpp"

namespace {

using namespace quib::configuration;
namespace text = quib::text;
using quib::text::count_code_points;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Whether `text` holds a character of the invisible set other than those `allowed` says.
bool has_invisible(std::string_view text, bool tab_allowed) {
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = quib::text::decode_code_point(text, i);
        if (quib::text::is_invisible(decoded.code_point) && !(tab_allowed && decoded.code_point == '\t')) return true;
        i += decoded.length;
    }
    return false;
}

std::vector<std::string_view> lines_of(std::string_view report) {
    std::vector<std::string_view> lines;
    while (!report.empty()) {
        const std::size_t lf = report.find('\n');
        lines.push_back(report.substr(0, lf));
        report.remove_prefix(lf + 1);
    }
    return lines;
}

bool all_of(std::string_view text, char c) { return text.find_first_not_of(c) == std::string_view::npos; }

// The largest report: a heading and gutters, a quoted line of at most quoted_line_limit
// characters and two "…" (up to ten bytes each once escaped, "\u{e0fff}" included), as many
// spaces and carets under it (carets count a whole line's bytes), and a message of fixed words
// and one piece of file text of at most text::message_piece_limit characters and "…".
constexpr std::size_t report_bound =
    1024 + 10 * (quoted_line_limit + 2) + 2 * 10 * (quoted_line_limit + 4) + 10 * (text::message_piece_limit + 1);

void check_report(const ConfigError& error, ConfigError::QuotedLine mode) {
    const std::string report = error.render(mode);
    check(quib::text::is_valid_utf8(report));
    check(!report.empty() && report.back() == '\n');
    check(error.message.find('\n') == std::string::npos && !has_invisible(error.message, false));
    std::size_t keys = 0;
    for (const std::string& key : error.keys) keys += key.size() + 1;
    check(report.size() <= report_bound + keys);
    const std::vector<std::string_view> lines = lines_of(report);
    if (!error.quote) {
        check(lines.size() == (error.keys.empty() ? 1u : 2u) && lines[0] == error.message);
        return;
    }
    check(lines.size() == 5);
    const TextPosition at = *error.position();
    const std::string number = std::to_string(at.line);
    const std::string gutter(number.size() + 1, ' ');
    check(lines[0] == "TOML parse error at line " + number + ", column " + std::to_string(at.column));
    check(lines[1] == gutter + "|");
    check(lines[2].starts_with(number + " | "));
    const std::string_view quoted = lines[2].substr(number.size() + 3);
    if (mode == ConfigError::QuotedLine::Escaped) check(!has_invisible(quoted, true));
    if (mode == ConfigError::QuotedLine::AsWritten) check(count_code_points(quoted) <= quoted_line_limit + 2);
    check(lines[3].starts_with(gutter + "|"));
    const std::string_view marks = lines[3].substr(gutter.size() + 1);
    const std::size_t caret = marks.find('^');
    check(caret != std::string_view::npos && caret >= 1 && all_of(marks.substr(0, caret), ' ') &&
          all_of(marks.substr(caret), '^'));
    check(lines[4] == error.message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto document = quib::toml::read_toml(text);
    if (!quib::text::is_valid_utf8(text)) {
        if (document) __builtin_trap();  // bytes that are not UTF-8 never read as a document
        return 0;
    }
    const auto loaded = parse_configuration(text);
    if (!loaded) {
        check_report(loaded.error(), ConfigError::QuotedLine::AsWritten);
        check_report(loaded.error(), ConfigError::QuotedLine::Escaped);
    }
    const auto inspected = inspect_configuration(text);
    check(inspected.has_value() == loaded.has_value());
    if (!inspected) {
        check(inspected.error().message == loaded.error().message && inspected.error().keys == loaded.error().keys &&
              inspected.error().render() == loaded.error().render());
        return 0;
    }
    const auto within = [&](const ByteSpan& span) { return span.start <= span.end && span.end <= text.size(); };
    for (const UnknownKey& unknown : inspected->unknown_keys) check(!unknown.keys.empty() && within(unknown.span));
    for (const InputPath& input : inspected->input_paths) check(input.keys.size() == 2 && (!input.span || within(*input.span)));
    return 0;
}
