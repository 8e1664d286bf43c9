// Choosing the junction glyph of a border set for four arm weights.
#include "table/border_set.hpp"

#include "table/table_fault.hpp"

namespace quib::table {

namespace {

constexpr std::size_t arms_key(const Arms& a) noexcept {
    return static_cast<std::size_t>(a.up) * 27 + static_cast<std::size_t>(a.right) * 9 +
           static_cast<std::size_t>(a.down) * 3 + static_cast<std::size_t>(a.left);
}

constexpr std::size_t no_glyph = glyph_count;

// Position of the glyph for each of the 81 arm combinations, no_glyph where there is none.
constexpr std::array<std::size_t, 81> glyph_by_arms = [] {
    std::array<std::size_t, 81> table{};
    table.fill(no_glyph);
    for (std::size_t i = 0; i < glyph_count; ++i) table[arms_key(glyph_arms[i])] = i;
    return table;
}();

}  // namespace

std::size_t BorderSet::glyph_index_for(LineWeight up, LineWeight right, LineWeight down,
                                       LineWeight left) const {
    const Arms arms{drawn(up), drawn(right), drawn(down), drawn(left)};
    const auto valid = [](LineWeight w) { return w <= LineWeight::Bold; };
    std::size_t index = no_glyph;
    if (valid(arms.up) && valid(arms.right) && valid(arms.down) && valid(arms.left)) {
        index = glyph_by_arms[arms_key(arms)];
    }
    if (index == no_glyph) throw TableFault("internal error: entered unreachable code");
    return index;
}

}  // namespace quib::table
