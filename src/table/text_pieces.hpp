// Rendered text gathered as a list of pieces, handed on in batches without being copied into
// one buffer first.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quib::table {

// Receives a batch of pieces whose concatenation is the next stretch of the text; returns false
// to stop the output. The pieces are valid only during the call.
using PieceSink = std::function<bool(std::span<const std::string_view>)>;

// Collects pieces of text in order. Short pieces are copied into a buffer of its own, where
// neighbouring copies join into one piece; long ones are borrowed, so they must stay valid and
// unchanged until the next flush.
class TextPieces {
public:
    explicit TextPieces(const PieceSink& sink) : sink_(sink) {}
    TextPieces(const TextPieces&) = delete;
    TextPieces& operator=(const TextPieces&) = delete;

    void borrow(std::string_view text) {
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
    void copy(std::string_view text) {
        if (text.empty()) return;
        if (pieces_.empty() || pieces_.back().text != nullptr) pieces_.push_back({nullptr, copied_.size(), 0});
        copied_ += text;
        pieces_.back().size += text.size();
    }
    void append(std::string_view text) { text.size() < copy_below ? copy(text) : borrow(text); }
    void spaces(std::size_t count);
    // Keeps `owner` (what borrowed pieces point into) until the next flush.
    void hold(std::shared_ptr<const void> owner) { held_.push_back(std::move(owner)); }

    // Flushes when enough has gathered; the caller calls it where a batch may end.
    bool flush_if_full() {
        return pieces_.size() < batch_pieces && copied_.size() < batch_bytes ? !stopped_ : flush();
    }
    // Hands everything gathered to the sink. False once the sink has said stop; after that
    // nothing more reaches it.
    bool flush();
    bool stopped() const noexcept { return stopped_; }

private:
    static constexpr std::size_t copy_below = 48;
    static constexpr std::size_t batch_pieces = 512;
    static constexpr std::size_t batch_bytes = 1 << 16;

    // A borrowed piece points at its text; a copied one (text == nullptr) is a stretch of copied_.
    struct Piece {
        const char* text;
        std::size_t offset;
        std::size_t size;
    };

    const PieceSink& sink_;
    std::vector<Piece> pieces_;
    std::string copied_;
    std::vector<std::string_view> views_;
    std::vector<std::shared_ptr<const void>> held_;
    bool stopped_ = false;
};

}  // namespace quib::table
