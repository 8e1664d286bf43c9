// The console renderer: column widths, wrapped cell lines, borders and escape sequences.
#include "table/console_renderer.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "table/table_fault.hpp"
#include "table/text_layout.hpp"

namespace quib::table {

namespace {

// Requested line weights, as the layout asks for them.
constexpr LineWeight none = LineWeight::None;
constexpr LineWeight normal = LineWeight::Normal;
constexpr LineWeight bold = LineWeight::Bold;

// Returns every attribute to its default; it follows each coloured glyph and each styled run of a
// cell, so no colour carries into the next part.
constexpr std::string_view reset = "\x1b[0m";

// Keeps the low four bits, so any value lands in 0–15: 0–7 are written as plain colours and 8–15
// as their bright forms.
std::size_t colour_number(TermColour colour) noexcept {
    return static_cast<std::size_t>(colour) & 15;
}

// "\e[3Nm" / "\e[4Nm" for colours 0–7, "\e[3N;1m" / "\e[4N;1m" for their bright forms.
void append_colour(std::string& out, char layer, TermColour colour) {
    // Example: colour value 10 on layer '4' gives n = 10, digit '0' + 2 and the ";1" suffix, so
    // the output is "\x1b[42;1m".
    const std::size_t n = colour_number(colour);
    out += "\x1b[";
    out += layer;
    out += static_cast<char>('0' + n % 8);
    if (n >= 8) out += ";1";
    out += 'm';
}

// Escape sequences of the text and of the padding of one cell.
struct CellEscapes {
    std::string text;
    std::string fill;
};

// Text attributes are added in a fixed order, then the text colours. The fill gets only a
// background and inversion, so padding can be styled apart from the text. Both strings empty means
// the cell is written with no escapes at all.
CellEscapes escapes_of(const StyleSet& styles) {
    CellEscapes e;
    if (styles.flag<Bold>()) e.text += "\x1b[1m";
    if (styles.flag<Italic>()) e.text += "\x1b[3m";
    if (styles.flag<Underline>()) e.text += "\x1b[4m";
    if (styles.flag<Blink>()) e.text += "\x1b[5m";
    if (styles.flag<TextInvert>()) e.text += "\x1b[7m";
    if (styles.flag<Strikethrough>()) e.text += "\x1b[9m";
    if (const auto fg = styles.get<TextFg>()) append_colour(e.text, '3', *fg);
    if (const auto bg = styles.get<TextBg>()) append_colour(e.text, '4', *bg);
    if (const auto bg = styles.get<FillBg>()) append_colour(e.fill, '4', *bg);
    if (styles.flag<FillInvert>()) e.fill += "\x1b[7m";
    return e;
}

// An empty function is a TableFault. TableFault, allocation failure and the glibc forced-unwind
// exception used by thread cancellation pass through unchanged. Any other std::exception becomes a
// TableFault carrying its what() text, and anything else becomes a TableFault with a fixed
// message.
std::string call_generator(const Generated& generated) {
    if (!generated.produce) throw TableFault("generated cell content has no function");
    try {
        return generated.produce();
    } catch (const TableFault&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        throw TableFault(e.what());
    } catch (...) {
        throw TableFault("cell text generator failed");
    }
}

// Clamps at the largest size_t instead of wrapping. Example: max - 1 plus 5 gives max.
std::size_t saturating_add(std::size_t a, std::size_t b) noexcept {
    return b > std::numeric_limits<std::size_t>::max() - a ? std::numeric_limits<std::size_t>::max()
                                                           : a + b;
}

// A zero factor gives 0; otherwise the product is clamped at the largest size_t when it would
// overflow.
std::size_t saturating_mul(std::size_t a, std::size_t b) noexcept {
    return a != 0 && b > std::numeric_limits<std::size_t>::max() / a
               ? std::numeric_limits<std::size_t>::max()
               : a * b;
}

// The state of one render call.
class Render {
public:
    // A nested render writes no escape sequences even when the border set asks for them, so the
    // text it returns to the outer cell carries none.
    Render(const ConsoleRenderer& renderer, const Table& table, bool nested)
        : renderer_(renderer), borders_(renderer.borders()), table_(table),
          rows_(table.row_count()), cols_(table.col_count()),
          escapes_(borders_.escape_codes && !nested) {}

    // The order matters: widths measure the produced texts, the output reservation reads the
    // prepared glyph sizes, and the per-column buffers must be sized before any row is written. A
    // table with no rows or no columns is rejected before any work.
    std::string run() {
        if (rows_ == 0 || cols_ == 0) throw TableFault("table cannot be empty");
        produce_texts();
        compute_widths();
        prepare_glyphs();
        reserve_output();
        if (borders_.outer_border) top_line();
        wrapped_.resize(cols_);
        cell_escapes_.resize(cols_);
        alignments_.resize(cols_);
        for (std::size_t r = 0; r < rows_; ++r) {
            row_lines(r);
            if (r + 1 < rows_ && borders_.row_lines) separator_line(r);
        }
        if (borders_.outer_border) bottom_line();
        return std::move(out_);
    }

private:
    // The text of every present cell, produced once: Text content is viewed in place, other
    // content is produced into stable storage.
    void produce_texts() {
        // Row-major, at index r * cols_ + c. A row with fewer cells than cols_ leaves the rest
        // absent, so they are empty and unwrapped.
        texts_.assign(rows_ * cols_, std::string_view());
        present_.assign(rows_ * cols_, false);
        for (std::size_t r = 0; r < rows_; ++r) {
            const std::vector<Cell>& cells = table_.row(r).cells();
            for (std::size_t c = 0; c < cells.size(); ++c) {
                const CellContent& content = cells[c].content();
                present_[r * cols_ + c] = true;
                if (const Text* text = std::get_if<Text>(&content.kind())) {
                    texts_[r * cols_ + c] = text->text;
                } else {
                    // A deque does not move existing elements when it grows, so the views stored
                    // in texts_ stay valid.
                    std::string& storage = produced_.emplace_back();
                    produce(content, storage);
                    texts_[r * cols_ + c] = storage;
                }
            }
        }
    }

    void produce(const CellContent& content, std::string& into) const {
        // Checked before visiting, because std::visit on a valueless variant throws
        // bad_variant_access.
        if (content.kind().valueless_by_exception()) {
            throw TableFault("cell content lost by a failed assignment");
        }
        // Text is copied and Generated is called. A SubTable is rendered through the same renderer
        // with the Nested hint. Any other kind has its parts produced recursively, in order, into
        // the same string.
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

    // Each column is as wide as its widest contribution: the cell's widest line, raised to its
    // MinWidth and capped by its MaxWidth. A cap of 0 still leaves one character for a cell
    // with text, so that its text can be laid out at all.
    void compute_widths() {
        // Example: content 3 with MinWidth 5 gives 5. Adding MaxWidth 0 caps that at max(0, 1) =
        // 1. An absent cell with MaxWidth 0 contributes 0.
        widths_.assign(cols_, 0);
        for (std::size_t r = 0; r < rows_; ++r) {
            for (std::size_t c = 0; c < cols_; ++c) {
                const StyleSet styles = table_.effective_styles(r, c);
                const std::size_t content =
                    present_[r * cols_ + c] ? content_width(texts_[r * cols_ + c]) : 0;
                std::size_t width = std::max(styles.get<MinWidth>().value_or(0), content);
                if (const auto max = styles.get<MaxWidth>()) {
                    width = std::min(width, content > 0 ? std::max<std::size_t>(*max, 1) : *max);
                }
                widths_[c] = std::max(widths_[c], width);
            }
        }
        // Per-column Header and Separator flags, read by every line writer to choose junction
        // weights and blank fills.
        col_header_.resize(cols_);
        col_separator_.resize(cols_);
        for (std::size_t c = 0; c < cols_; ++c) {
            col_header_[c] = table_.col(c).styles().flag<Header>();
            col_separator_[c] = table_.col(c).styles().flag<Separator>();
        }
    }

    // The text of every glyph, wrapped in the border colours when the table has any.
    void prepare_glyphs() {
        const StyleSet& styles = table_.styles();
        const auto fg = styles.get<BorderFg>();
        const auto bg = styles.get<BorderBg>();
        // Border colours apply only when escapes are enabled and the table sets a foreground or
        // background; otherwise each glyph is just its UTF-8 text.
        const bool coloured = escapes_ && (fg || bg);
        for (std::size_t i = 0; i < glyph_count; ++i) {
            std::string& g = glyph_text_[i];
            if (coloured) {
                if (fg) append_colour(g, '3', *fg);
                if (bg) append_colour(g, '4', *bg);
            }
            append_utf8(g, borders_.glyphs[i]);
            if (coloured) g += reset;
        }
    }

    void reserve_output() {
        // Estimate of one full line: one glyph of index 1 per column edge, a newline, and every
        // column width. Example: widths 4, 5 and 6 with 3-byte glyphs give 3·4 + 1 + 15 = 28
        // bytes.
        std::size_t line = glyph_text_[1].size() * (cols_ + 1) + 1;
        for (const std::size_t w : widths_) line = saturating_add(line, w);
        std::size_t text_bytes = 0;
        for (const std::string_view t : texts_) text_bytes += t.size();
        // There are 2·rows + 1 lines at most (rows, separators and both frames), plus the bytes of
        // every cell text. The reservation is skipped for estimates of 2^32 bytes or more.
        const std::size_t estimate =
            saturating_add(saturating_mul(line, saturating_add(rows_ * 2, 1)), text_bytes);
        if (estimate < (std::size_t{1} << 32)) out_.reserve(estimate);
    }

    const std::string& glyph(LineWeight up, LineWeight right, LineWeight down,
                             LineWeight left) const {
        // The four arm weights are given in the order up, right, down, left; the border set maps
        // them to the index of a glyph.
        return glyph_text_[borders_.glyph_index_for(up, right, down, left)];
    }

    void repeat(const std::string& text, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) out_ += text;
    }

    // Only valid for c + 1 < cols_; every caller checks this before asking about the junction
    // after column c.
    bool header_between(std::size_t c) const { return col_header_[c] || col_header_[c + 1]; }

    // Junctions under a header column's edge are bold. When the first row is a Separator row the
    // junction has no downward arm; otherwise the arm is normal.
    void top_line() {
        const bool first_separator = table_.row(0).styles().flag<Separator>();
        const std::string& horizontal = glyph(none, bold, none, bold);
        out_ += glyph(none, bold, bold, none);
        for (std::size_t c = 0; c < cols_; ++c) {
            repeat(horizontal, widths_[c]);
            if (c + 1 < cols_) {
                const LineWeight down = header_between(c) ? bold : first_separator ? none : normal;
                out_ += glyph(none, bold, down, bold);
            }
        }
        out_ += glyph(none, none, bold, bold);
        out_ += '\n';
    }

    // Mirror of top_line using the last row's Separator flag. It writes no trailing newline, so
    // the output ends on the frame.
    void bottom_line() {
        const bool last_separator = table_.row(rows_ - 1).styles().flag<Separator>();
        const std::string& horizontal = glyph(none, bold, none, bold);
        out_ += glyph(bold, bold, none, none);
        for (std::size_t c = 0; c < cols_; ++c) {
            repeat(horizontal, widths_[c]);
            if (c + 1 < cols_) {
                const LineWeight up = header_between(c) ? bold : last_separator ? none : normal;
                out_ += glyph(up, bold, none, bold);
            }
        }
        out_ += glyph(bold, none, none, bold);
    }

    // The line between row r and row r + 1.
    void separator_line(std::size_t r) {
        const StyleSet& above = table_.row(r).styles();
        const StyleSet& below = table_.row(r + 1).styles();
        // The horizontal rule turns bold when either neighbouring row is a header row.
        const LineWeight h = above.flag<Header>() || below.flag<Header>() ? bold : normal;
        const LineWeight plain_up = above.flag<Separator>() ? none : normal;
        const LineWeight plain_down = below.flag<Separator>() ? none : normal;
        const std::string& horizontal = glyph(none, h, none, h);
        const std::string& blank = glyph_text_[0];
        if (borders_.outer_border) out_ += glyph(bold, h, bold, none);
        for (std::size_t c = 0; c < cols_; ++c) {
            // A Separator column is filled with the blank glyph, index 0, instead of the rule.
            repeat(col_separator_[c] ? blank : horizontal, widths_[c]);
            if (c + 1 < cols_) {
                const bool header = header_between(c);
                // Junctions at a header column's edge keep bold vertical arms. Otherwise a side
                // facing a Separator row loses its arm, and a plain side is normal.
                out_ += glyph(header ? bold : plain_up, h, header ? bold : plain_down, h);
            }
        }
        if (borders_.outer_border) out_ += glyph(bold, none, bold, h);
        out_ += '\n';
    }

    void row_lines(std::size_t r) {
        const bool row_separator = table_.row(r).styles().flag<Separator>();
        // Starts at 1, so a row whose cells all have no lines still prints one line of padding.
        std::size_t height = 1;
        for (std::size_t c = 0; c < cols_; ++c) {
            WrappedLines& lines = wrapped_[c];
            lines.clear();
            if (present_[r * cols_ + c]) wrap_into(texts_[r * cols_ + c], widths_[c], lines);
            height = std::max(height, lines.lines.size());
            const StyleSet styles = table_.effective_styles(r, c);
            alignments_[c] = styles.get<HAlign>().value_or(Alignment::Left);
            // Styles are resolved once per cell per row and cached per column for the line loop
            // below.
            if (escapes_) cell_escapes_[c] = escapes_of(styles);
        }
        const std::string& frame_vertical = glyph(bold, none, bold, none);
        const std::string& bold_vertical = glyph(bold, none, bold, none);
        const std::string& normal_vertical = glyph(normal, none, normal, none);
        const std::string& blank = glyph_text_[0];
        for (std::size_t i = 0; i < height; ++i) {
            if (borders_.outer_border) out_ += frame_vertical;
            for (std::size_t c = 0; c < cols_; ++c) {
                const WrappedLines& lines = wrapped_[c];
                if (i < lines.lines.size()) {
                    cell_line(c, lines.line_text(i), lines.lines[i].width);
                } else {
                    cell_line(c, {}, 0);
                }
                if (c + 1 < cols_) {
                    // Between columns: bold next to a header column, blank for a Separator row,
                    // and a normal line otherwise.
                    out_ += header_between(c) ? bold_vertical
                            : row_separator   ? blank
                                              : normal_vertical;
                }
            }
            if (borders_.outer_border) out_ += frame_vertical;
            out_ += '\n';
        }
    }

    // One line of the cell in column c, padded to the column width. With escape sequences, the
    // padding and the text each get their own, with a reset between parts and at the end.
    void cell_line(std::size_t c, std::string_view text, std::size_t width) {
        // padding_for splits the free columns into space before and after the text according to
        // the alignment.
        const Padding pad = padding_for(width, widths_[c], alignments_[c]);
        const CellEscapes* e = escapes_ ? &cell_escapes_[c] : nullptr;
        // With no escapes to write, the line is plain spaces and text.
        if (e == nullptr || (e->text.empty() && e->fill.empty())) {
            out_.append(pad.before, ' ');
            out_ += text;
            out_.append(pad.after, ' ');
            return;
        }
        if (text.empty()) {
            // Nothing between the two paddings: one run of fill.
            if (pad.before + pad.after == 0) return;
            out_ += e->fill;
            out_.append(pad.before + pad.after, ' ');
            if (!e->fill.empty()) out_ += reset;
            return;
        }
        // active records whether an escape is open, so each new part first resets the previous
        // one. Example: a centred cell with fill and text escapes writes fill, spaces, reset, text
        // escape, text, reset, fill, spaces, reset.
        bool active = false;
        const auto begin_part = [&](const std::string& sequence) {
            if (active) out_ += reset;
            out_ += sequence;
            active = !sequence.empty();
        };
        if (pad.before > 0) {
            begin_part(e->fill);
            out_.append(pad.before, ' ');
        }
        begin_part(e->text);
        out_ += text;
        if (pad.after > 0) {
            begin_part(e->fill);
            out_.append(pad.after, ' ');
        }
        if (active) out_ += reset;
    }

    const ConsoleRenderer& renderer_;
    const BorderSet& borders_;
    const Table& table_;
    const std::size_t rows_;
    const std::size_t cols_;
    const bool escapes_;

    std::vector<std::string_view> texts_;  // row-major, empty for absent cells
    std::vector<bool> present_;
    // Indexed by border glyph index. Entry 0 is used as the blank filler, and entry 1's size
    // drives the output estimate.
    std::deque<std::string> produced_;  // texts of non-Text content; a deque keeps them in place
    std::vector<std::size_t> widths_;
    std::vector<bool> col_header_;
    std::vector<bool> col_separator_;
    std::array<std::string, glyph_count> glyph_text_;

    // Per column, for the row being written.
    std::vector<WrappedLines> wrapped_;
    std::vector<CellEscapes> cell_escapes_;
    std::vector<Alignment> alignments_;

    std::string out_;
};

}  // namespace

std::string ConsoleRenderer::render(const Table& table, std::span<const RenderHint> hints) const {
    // The render is nested if any of the hints is Nested.
    const bool nested = std::find(hints.begin(), hints.end(), RenderHint::Nested) != hints.end();
    try {
        // A length_error, from a string or vector pushed past its maximum size, is reported to
        // callers as bad_alloc.
        return Render(*this, table, nested).run();
    } catch (const std::length_error&) {
        // A string or vector beyond its maximum size: the text cannot be held.
        throw std::bad_alloc();
    }
}

}  // namespace quib::table
