// The glyphs of one render: their texts (the renderer's own, or wrapped in the border colours)
// and the choice among them by the weights of their arms.
#pragma once

#include <array>
#include <string>

#include "table/border_set.hpp"

namespace quib::table {

class RenderGlyphs {
public:
    // Both must outlive this object.
    RenderGlyphs(const BorderSet& borders, const std::array<std::string, glyph_count>& texts) noexcept
        : borders_(borders), texts_(&texts) {}

    // The text of the glyph with these arms (see BorderSet::glyph_index_for).
    const std::string& operator()(LineWeight up, LineWeight right, LineWeight down, LineWeight left) const {
        return (*texts_)[borders_.glyph_index_for(up, right, down, left)];
    }
    // The glyph without arms, a blank.
    const std::string& blank() const noexcept { return (*texts_)[0]; }

private:
    const BorderSet& borders_;
    const std::array<std::string, glyph_count>* texts_;
};

}  // namespace quib::table
