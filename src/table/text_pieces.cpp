// TextPieces: copying short pieces, borrowing long ones, and handing them on in batches.
#include "table/text_pieces.hpp"

#include <algorithm>
#include <array>

namespace quib::table {
namespace {

// Padding is borrowed from here: the blanks of a line beside a wide column are a few pieces.
constexpr std::size_t blank_run = 4096;
constexpr std::array<char, blank_run> blanks = [] {
    std::array<char, blank_run> run{};
    run.fill(' ');
    return run;
}();

}  // namespace

void TextPieces::spaces(std::size_t count) {
    while (count > 0) {
        const std::size_t run = std::min(count, blank_run);
        append(std::string_view(blanks.data(), run));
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
