// FixedString: a text as a template argument, so that a compiler's message about a template
// shows the text itself ("FieldRowCheck<ConfigConfig, FixedString<11>{\"mean_values\"}>").
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace quib::configuration {

template <std::size_t N>
struct FixedString {
    char text[N + 1]{};  // ends in a zero, so that the compiler prints it as a string literal

    constexpr explicit FixedString(std::string_view from) { std::copy_n(from.data(), N, text); }
    constexpr std::string_view view() const { return {text, N}; }
};

}  // namespace quib::configuration
