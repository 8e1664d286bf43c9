// Readable names for the rows of parameterised tests.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

// A test name made from a row's input text: its letters and digits, every other run of
// characters as one '_', at most 40 characters, after the row's index so that names stay unique.
inline std::string row_name(std::size_t index, std::string_view text) {
    std::string name = "r" + std::to_string(index) + "_";
    bool gap = false;
    for (const char c : text) {
        if (name.size() >= 40) break;
        if (std::isalnum(static_cast<unsigned char>(c))) {
            if (gap && name.back() != '_') name += '_';
            name += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return name;
}
