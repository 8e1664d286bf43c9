// Fuzz target: the summary of any configuration that loads. Besides not failing, the printed text
// must be valid UTF-8 holding no character of the invisible set (text::is_invisible) but line feed
// and tab, and every line of a table must be as wide as its frame.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "configuration/loader.hpp"
#include "text/invisible.hpp"
#include "text/utf8.hpp"
#include "summary/summary.hpp"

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
    return 0;
}
