// TextPieces: copying short pieces, borrowing long ones, and handing them on in batches.
#include "table/text_pieces.hpp"

namespace quib::table {
namespace {

constexpr std::string_view blanks =
    "                                                                                                    "
    "                                                                                                    "
    "                                                                                                    "
    "                                                                                                    ";

}  // namespace

void TextPieces::spaces(std::size_t count) {
    while (count > 0) {
        const std::size_t run = std::min(count, blanks.size());
        append(blanks.substr(0, run));
        count -= run;
    }
}

bool TextPieces::flush() {
    if (!stopped_ && !pieces_.empty()) {
        views_.clear();
        views_.reserve(pieces_.size());
        for (const Piece& piece : pieces_) {
            views_.emplace_back(piece.text != nullptr ? piece.text : copied_.data() + piece.offset, piece.size);
        }
        if (!sink_(views_)) stopped_ = true;
    }
    pieces_.clear();
    copied_.clear();
    held_.clear();
    return !stopped_;
}

}  // namespace quib::table
