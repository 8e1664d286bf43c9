// The console renderer: one render call lays out the columns, then writes the frame, the rows and
// the lines between them, producing the text of cells whose content is not plain text.
#include "table/console_renderer.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/forced_unwind.hpp"
#include "table/column_widths.hpp"
#include "table/escape_codes.hpp"
#include "table/render_glyphs.hpp"
#include "table/row_lines.hpp"
#include "table/rule_lines.hpp"
#include "table/table_fault.hpp"
#include "table/text_pieces.hpp"
#include "text/utf8.hpp"

namespace quib::table {

namespace {

std::string call_generator(const Generated& generated) {
    if (!generated.produce) throw TableFault("generated cell content has no function");
    try {
        return generated.produce();
    } catch (const TableFault&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const platform::forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        throw TableFault(e.what());
    } catch (...) {
        platform::continue_forced_unwind();
        throw TableFault("cell text generator failed");
    }
}

// The text that a render call makes of its own (produced cell texts, coloured glyphs, rule
// lines). Pieces of the output point into it, so it is handed to the receiver with the last of
// them and lives until they are handed on.
struct RenderedText {
    std::vector<std::unique_ptr<std::string>> produced;  // texts of non-Text content
    std::array<std::string, glyph_count> coloured_glyphs;  // only for a table with border colours
    std::optional<RuleLines> rules;
};

// The state of one render call.
class Render {
public:
    // The text goes into `out`, which hands it on in batches that end at line ends.
    Render(const ConsoleRenderer& renderer, const Table& table, bool nested, TextPieces& out)
        : renderer_(renderer), borders_(renderer.borders()), table_(table),
          escapes_(borders_.escape_codes && !nested), out_(out) {}

    // Runs the layout and writes the text; false when the receiver said stop.
    bool run() {
        const std::size_t rows = table_.row_count();
        if (rows == 0 || table_.col_count() == 0) throw TableFault("table cannot be empty");
        const TableLayout layout = lay_out_columns(
            table_, escapes_, [&](const CellContent& content) { return text_of(content); });
        const RenderGlyphs glyphs(borders_, glyph_texts());
        RuleLines& rules = kept_->rules.emplace(borders_, glyphs, layout);
        RowLines row_lines(table_, layout, borders_, glyphs);
        if (borders_.outer_border) rules.put_frame(true, out_);
        for (std::size_t r = 0; r < rows; ++r) {
            if (!row_lines.put(r, out_)) return false;
            if (r + 1 < rows && borders_.row_lines) rules.put_between(r, out_);
            if (!out_.flush_if_full()) return false;
        }
        if (borders_.outer_border) rules.put_frame(false, out_);
        out_.hold(std::move(kept_));
        return !out_.stopped();
    }

private:
    // Text content is viewed in place; other content is produced into storage kept with the
    // output.
    std::string_view text_of(const CellContent& content) {
        if (const Text* text = std::get_if<Text>(&content.kind())) return text->text;
        std::string& storage = *kept_->produced.emplace_back(std::make_unique<std::string>());
        produce(content, storage);
        return storage;
    }

    void produce(const CellContent& content, std::string& into) const {
        if (content.kind().valueless_by_exception()) {
            throw TableFault("cell content lost by a failed assignment");
        }
        std::visit(
            [&](const auto& kind) {
                using K = std::decay_t<decltype(kind)>;
                if constexpr (std::is_same_v<K, Text>) {
                    into += kind.text;
                } else if constexpr (std::is_same_v<K, Generated>) {
                    into += call_generator(kind);
                } else if constexpr (std::is_same_v<K, SubTable>) {
                    constexpr RenderHint nested[] = {RenderHint::Nested};
                    into += renderer_.render(kind.table(), nested);
                } else {
                    for (const CellContent& part : kind.parts) produce(part, into);
                }
            },
            content.kind());
    }

    // The text of every glyph: the renderer's own, or wrapped in the border colours when the
    // table has any.
    const std::array<std::string, glyph_count>& glyph_texts() {
        const StyleSet& styles = table_.styles();
        const auto fg = styles.get<BorderFg>();
        const auto bg = styles.get<BorderBg>();
        if (!escapes_ || (!fg && !bg)) return renderer_.glyph_texts();
        for (std::size_t i = 0; i < glyph_count; ++i) {
            std::string& g = kept_->coloured_glyphs[i];
            if (fg) append_colour(g, '3', *fg);
            if (bg) append_colour(g, '4', *bg);
            g += renderer_.glyph_texts()[i];
            g += escape_reset;
        }
        return kept_->coloured_glyphs;
    }

    const ConsoleRenderer& renderer_;
    const BorderSet& borders_;
    const Table& table_;
    const bool escapes_;
    std::shared_ptr<RenderedText> kept_ = std::make_shared<RenderedText>();
    TextPieces& out_;
};

bool has_nested_hint(std::span<const RenderHint> hints) {
    return std::find(hints.begin(), hints.end(), RenderHint::Nested) != hints.end();
}

}  // namespace

ConsoleRenderer::ConsoleRenderer(const BorderSet& borders) : borders_(borders) {
    for (std::size_t i = 0; i < glyph_count; ++i) text::append_utf8(glyph_texts_[i], borders_.glyphs[i]);
}

std::string ConsoleRenderer::render(const Table& table, std::span<const RenderHint> hints) const {
    try {
        std::string text;
        const PieceSink join = [&](std::span<const std::string_view> pieces) {
            for (const std::string_view piece : pieces) text += piece;
            return true;
        };
        TextPieces out(join);
        Render(*this, table, has_nested_hint(hints), out).run();
        out.flush();
        return text;
    } catch (const std::length_error&) {
        // A string or vector beyond its maximum size: the text cannot be held.
        throw std::bad_alloc();
    }
}

bool ConsoleRenderer::render_to(const Table& table, std::span<const RenderHint> hints, TextPieces& out) const {
    try {
        return Render(*this, table, has_nested_hint(hints), out).run();
    } catch (const std::length_error&) {
        throw std::bad_alloc();
    }
}

}  // namespace quib::table
