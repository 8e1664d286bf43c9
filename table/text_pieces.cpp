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

// Records a view without copying, so the caller's text must outlive the next flush. A view that
// starts exactly where the last borrowed piece ends extends that piece. Example: two adjacent
// 2-byte views of one buffer become one 4-byte piece.
void TextPieces::borrow(std::string_view text) {
    if (text.empty()) return;
    if (!pieces_.empty()) {
        Piece& last = pieces_.back();
        if (last.text != nullptr && last.text + last.size == text.data()) {
            last.size += text.size();
            return;
        }
    }
    pieces_.push_back({text.data(), 0, text.size()});
}

void TextPieces::copy(std::string_view text) {
    if (text.empty()) return;
    // Copied pieces store an offset into copied_, not a pointer, because copied_ may reallocate as
    // it grows. Consecutive copies share one piece.
    if (pieces_.empty() || pieces_.back().text != nullptr) pieces_.push_back({nullptr, copied_.size(), 0});
    copied_ += text;
    pieces_.back().size += text.size();
}

void TextPieces::spaces(std::size_t count) {
    // Writes the spaces through append in runs no longer than blanks.
    while (count > 0) {
        const std::size_t run = std::min(count, blanks.size());
        append(blanks.substr(0, run));
        count -= run;
    }
}

// Views are built only here, after copied_ has stopped growing. Once the sink returns false, later
// flushes skip it but still clear the buffers. The return value says whether output continues.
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
