// The one definition of the characters that text shown to a person escapes, made from Unicode
// data by text/generate_invisible.py (which also writes the command-line package's copy,
// python/quib_convert/invisible.py).
#pragma once

#include <algorithm>
#include <iterator>

#include "text/invisible_ranges.hpp"

namespace quib::text {

// Whether `cp` is a character that a terminal acts on or that shows as nothing, so that it can
// send commands, break or reorder a line, or hide text: general category Cc (line feed and tab
// included; a caller whose output allows them keeps them), Cf (bidirectional controls,
// zero-width characters, tags...), Zl, Zp, and every Default_Ignorable_Code_Point (fillers,
// variation selectors and the code points reserved as such).
constexpr bool is_invisible(char32_t cp) noexcept {
    if (cp < 0x7F) return cp < 0x20;
    if (cp <= 0x9F) return true;
    const auto after = std::upper_bound(std::begin(invisible_ranges), std::end(invisible_ranges), cp,
                                        [](char32_t c, const CodePointRange& range) { return c < range.first; });
    return after != std::begin(invisible_ranges) && cp <= std::prev(after)->last;
}

}  // namespace quib::text
