// The console renderer: column widths, wrapped cell lines, borders and escape sequences.
#include "table/console_renderer.hpp"

#include <algorithm>
#include <memory>
#include <numeric>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/forced_unwind.hpp"
#include "table/table_fault.hpp"
#include "table/text_pieces.hpp"
#include "table/text_layout.hpp"
#include "text/utf8.hpp"

namespace quib::table {

namespace {

// Requested line weights, as the layout asks for them.
constexpr LineWeight none = LineWeight::None;
constexpr LineWeight normal = LineWeight::Normal;
constexpr LineWeight bold = LineWeight::Bold;

constexpr std::string_view reset = "\x1b[0m";
const std::string line_break = "\n";

std::size_t colour_number(TermColour colour) noexcept {
    return static_cast<std::size_t>(colour) & 15;
}

// "\e[3Nm" / "\e[4Nm" for colours 0–7, "\e[3N;1m" / "\e[4N;1m" for their bright forms.
void append_colour(std::string& out, char layer, TermColour colour) {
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
        throw TableFault("cell text generator failed");
    }
}

std::size_t saturating_add(std::size_t a, std::size_t b) noexcept {
    return b > std::numeric_limits<std::size_t>::max() - a ? std::numeric_limits<std::size_t>::max()
                                                           : a + b;
}

std::size_t saturating_mul(std::size_t a, std::size_t b) noexcept {
    return a != 0 && b > std::numeric_limits<std::size_t>::max() / a
               ? std::numeric_limits<std::size_t>::max()
               : a * b;
}

// What the row pass needs of one cell, gathered in the first pass so that the second one
// does not go back to the cells.
struct CellInfo {
    std::string_view text;  // empty for an absent cell
    Alignment alignment = Alignment::Left;
    bool present = false;
    bool escaped = false;   // has escape sequences of its own
    bool plain = false;     // one line of printable ASCII (see is_plain_ascii)
};

// A rule line (the frame's top or bottom, or a line between rows) as runs of one glyph each. A
// narrow one is written out once and then handed on whole. A wide one (beside a value of
// megabytes on one line) goes out as stretches of one short run per glyph, so that its memory
// does not grow with its width.
struct RuleLine {
    // Lines from this size up are wide.
    static constexpr std::size_t wide_bytes = 1 << 16;
    // Copies of its glyph in the stretch of a run of a wide line.
    static constexpr std::size_t stretch_glyphs = 4096;

    struct Run {
        const std::string* glyph;
        std::size_t count;
        std::string stretch;  // up to stretch_glyphs copies of the glyph, for a wide line
    };
    std::vector<Run> runs;
    std::size_t bytes = 0;
    std::string text;  // a narrow line written out

    bool built() const noexcept { return !runs.empty(); }
    void add(const std::string& glyph, std::size_t count) {
        if (count == 0) return;
        runs.push_back({&glyph, count, {}});
        bytes = saturating_add(bytes, saturating_mul(glyph.size(), count));
    }
};

// The text that a render call makes of its own (produced cell texts, rule and blank lines,
// coloured glyphs). Pieces of the output point into it, so it is handed to the receiver with the
// last of them and lives until they are handed on.
struct RenderedText {
    std::vector<std::unique_ptr<std::string>> produced;  // texts of non-Text content
    std::array<std::string, glyph_count> coloured_glyphs;  // only for a table with border colours
    std::array<RuleLine, 8> separator_lines;  // by Header, Separator above, Separator below
    RuleLine top_line;
    RuleLine bottom_line;
};

// The state of one render call.
class Render {
public:
    // The text goes into `out`, which hands it on in batches that end at line ends.
    Render(const ConsoleRenderer& renderer, const Table& table, bool nested, TextPieces& out)
        : renderer_(renderer), borders_(renderer.borders()), table_(table),
          rows_(table.row_count()), cols_(table.col_count()),
          escapes_(borders_.escape_codes && !nested), out_(out) {}

    // Runs the layout and writes the text; false when the receiver said stop.
    bool run() {
        if (rows_ == 0 || cols_ == 0) throw TableFault("table cannot be empty");
        scan_cells();
        prepare_glyphs();
        if (borders_.outer_border) frame_line(true);
        wrapped_.resize(cols_);
        cell_escapes_.resize(cols_);
        for (std::size_t r = 0; r < rows_; ++r) {
            if (!row_lines(r)) return false;
            if (r + 1 < rows_ && borders_.row_lines) separator_line(r);
            if (!out_.flush_if_full()) return false;
        }
        if (borders_.outer_border) frame_line(false);
        out_.hold(std::move(kept_));
        return !out_.stopped();
    }

private:
    static constexpr std::uint8_t header_mark = 1;
    static constexpr std::uint8_t separator_mark = 2;

    static std::uint8_t marks_of(const StyleSet& styles) {
        return (styles.flag<Header>() ? header_mark : 0) |
               (styles.flag<Separator>() ? separator_mark : 0);
    }

    // One pass over the cells: each cell's text is produced (Text content is viewed in place,
    // other content is produced into stable storage), its effective styles are read, and the
    // column widths are taken. Each column is as wide as its widest contribution: the cell's
    // widest line, raised to its MinWidth and capped by its MaxWidth. A cap of 0 still leaves
    // one character for a cell with text, so that its text can be laid out at all.
    void scan_cells() {
        widths_.assign(cols_, 0);
        col_marks_.resize(cols_);
        std::vector<StyleSet> table_and_col(cols_);
        for (std::size_t c = 0; c < cols_; ++c) {
            const StyleSet& col_styles = table_.col(c).styles();
            col_marks_[c] = marks_of(col_styles);
            table_and_col[c] = table_.styles().overridden_by(col_styles);
        }
        // What a cell without styles of its own takes from its column, read once per column.
        std::vector<CellInfo> col_defaults(cols_);
        std::vector<std::size_t> col_min(cols_);
        std::vector<std::optional<std::size_t>> col_max(cols_);
        for (std::size_t c = 0; c < cols_; ++c) {
            col_defaults[c].alignment = table_and_col[c].get<HAlign>().value_or(Alignment::Left);
            col_defaults[c].escaped = escapes_ && has_cell_escapes(table_and_col[c]);
            col_min[c] = table_and_col[c].get<MinWidth>().value_or(0);
            col_max[c] = table_and_col[c].get<MaxWidth>();
        }
        row_marks_.resize(rows_);
        cells_.resize(rows_ * cols_);
        for (std::size_t r = 0; r < rows_; ++r) {
            const Row& row = table_.row(r);
            row_marks_[r] = marks_of(row.styles());
            const std::vector<Cell>& cells = row.cells();
            for (std::size_t c = 0; c < cols_; ++c) {
                const Cell* cell = c < cells.size() ? &cells[c] : nullptr;
                const bool own_styles = !row.styles().empty() || (cell && !cell->styles().empty());
                CellInfo& info = cells_[r * cols_ + c];
                std::size_t min_width = col_min[c];
                std::optional<std::size_t> max_width = col_max[c];
                if (own_styles) {
                    const StyleSet styles = table_.effective_styles(r, c);
                    info.alignment = styles.get<HAlign>().value_or(Alignment::Left);
                    info.escaped = escapes_ && has_cell_escapes(styles);
                    min_width = styles.get<MinWidth>().value_or(0);
                    max_width = styles.get<MaxWidth>();
                } else {
                    info = col_defaults[c];
                }
                std::size_t content = 0;
                if (cell) {
                    info.present = true;
                    info.text = text_of(cell->content());
                    info.plain = is_plain_ascii(info.text);
                    content = info.plain ? info.text.size() : content_width(info.text);
                }
                std::size_t width = std::max(min_width, content);
                if (max_width) {
                    width = std::min(width, content > 0 ? std::max<std::size_t>(*max_width, 1) : *max_width);
                }
                widths_[c] = std::max(widths_[c], width);
            }
        }
    }

    static bool has_cell_escapes(const StyleSet& styles) {
        return styles.flag<Bold>() || styles.flag<Italic>() || styles.flag<Underline>() ||
               styles.flag<Blink>() || styles.flag<TextInvert>() || styles.flag<Strikethrough>() ||
               styles.has(StyleKind::TextFg) || styles.has(StyleKind::TextBg) ||
               styles.has(StyleKind::FillBg) || styles.flag<FillInvert>();
    }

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
    void prepare_glyphs() {
        const StyleSet& styles = table_.styles();
        const auto fg = styles.get<BorderFg>();
        const auto bg = styles.get<BorderBg>();
        if (escapes_ && (fg || bg)) {
            for (std::size_t i = 0; i < glyph_count; ++i) {
                std::string& g = kept_->coloured_glyphs[i];
                if (fg) append_colour(g, '3', *fg);
                if (bg) append_colour(g, '4', *bg);
                g += renderer_.glyph_texts()[i];
                g += reset;
            }
            glyph_text_ = &kept_->coloured_glyphs;
        }
        bold_vertical_ = &glyph(bold, none, bold, none);
        normal_vertical_ = &glyph(normal, none, normal, none);
    }

    const std::string& glyph(LineWeight up, LineWeight right, LineWeight down,
                             LineWeight left) const {
        return (*glyph_text_)[borders_.glyph_index_for(up, right, down, left)];
    }

    // Appends `count` copies of `text`: one copy, then the run so far doubled until it is long
    // enough, so the cost is linear in the bytes with a few large copies.
    static void repeat(std::string& to, const std::string& text, std::size_t count) {
        if (count == 0 || text.empty()) return;
        const std::size_t total = saturating_mul(text.size(), count);
        const std::size_t start = to.size();
        to.reserve(saturating_add(start, total));
        to += text;
        for (std::size_t done = text.size(); done < total;) {
            const std::size_t copy = std::min(done, total - done);
            // Within the reserved capacity: the source stays in place while it is copied.
            to.append(to.data() + start, copy);
            done += copy;
        }
    }

    bool header_between(std::size_t c) const {
        return ((col_marks_[c] | col_marks_[c + 1]) & header_mark) != 0;
    }

    // The frame's top line (ending in its line break) or bottom line (without one). A junction
    // reaches into the table, bold beside a header column, not at all beside a separator row.
    void frame_line(bool top) {
        const bool separator_row = (row_marks_[top ? 0 : rows_ - 1] & separator_mark) != 0;
        const std::string& horizontal = glyph(none, bold, none, bold);
        // The glyph with arms `inward` (down from the top, up from the bottom), `right` and `left`.
        const auto at = [&](LineWeight inward, LineWeight right, LineWeight left) -> const std::string& {
            return top ? glyph(none, right, inward, left) : glyph(inward, right, none, left);
        };
        RuleLine& line = top ? kept_->top_line : kept_->bottom_line;
        line.runs.reserve(2 * cols_ + 2);
        line.add(at(bold, bold, none), 1);
        for (std::size_t c = 0; c < cols_; ++c) {
            line.add(horizontal, widths_[c]);
            if (c + 1 < cols_) line.add(at(header_between(c) ? bold : separator_row ? none : normal, bold, bold), 1);
        }
        line.add(at(bold, none, bold), 1);
        if (top) line.add(line_break, 1);
        put(line);
    }

    // The line between row r and row r + 1. It depends only on the Header and Separator marks
    // of the two rows, so each of its few forms is built once.
    void separator_line(std::size_t r) {
        const bool header = ((row_marks_[r] | row_marks_[r + 1]) & header_mark) != 0;
        const bool above_separator = (row_marks_[r] & separator_mark) != 0;
        const bool below_separator = (row_marks_[r + 1] & separator_mark) != 0;
        RuleLine& line = kept_->separator_lines[header * 4 + above_separator * 2 + below_separator];
        if (!line.built()) build_separator_line(line, header, above_separator, below_separator);
        put(line);
    }

    void put(RuleLine& line) {
        if (line.bytes < RuleLine::wide_bytes) {
            if (line.text.empty()) {
                line.text.reserve(line.bytes);
                for (const RuleLine::Run& run : line.runs) repeat(line.text, *run.glyph, run.count);
            }
            out_.append(line.text);
            return;
        }
        for (RuleLine::Run& run : line.runs) {
            if (run.stretch.empty()) repeat(run.stretch, *run.glyph, std::min(run.count, RuleLine::stretch_glyphs));
            for (std::size_t left = run.count; left > 0;) {
                const std::size_t n = std::min(left, RuleLine::stretch_glyphs);
                out_.append(std::string_view(run.stretch).substr(0, n * run.glyph->size()));
                left -= n;
            }
        }
    }

    void build_separator_line(RuleLine& line, bool header, bool above_separator, bool below_separator) const {
        const LineWeight h = header ? bold : normal;
        const LineWeight plain_up = above_separator ? none : normal;
        const LineWeight plain_down = below_separator ? none : normal;
        const std::string& horizontal = glyph(none, h, none, h);
        const std::string& blank = (*glyph_text_)[0];
        line.runs.reserve(2 * cols_ + 2);
        if (borders_.outer_border) line.add(glyph(bold, h, bold, none), 1);
        for (std::size_t c = 0; c < cols_; ++c) {
            line.add((col_marks_[c] & separator_mark) ? blank : horizontal, widths_[c]);
            if (c + 1 < cols_) {
                const bool bold_column = header_between(c);
                line.add(glyph(bold_column ? bold : plain_up, h, bold_column ? bold : plain_down, h), 1);
            }
        }
        if (borders_.outer_border) line.add(glyph(bold, none, bold, h), 1);
        line.add(line_break, 1);
    }

    // The lines of row r; false when the receiver said stop.
    bool row_lines(std::size_t r) {
        const bool row_separator = (row_marks_[r] & separator_mark) != 0;
        const CellInfo* cells = &cells_[r * cols_];
        std::size_t height = 1;
        for (std::size_t c = 0; c < cols_; ++c) {
            WrappedLines& lines = wrapped_[c];
            lines.clear();
            if (cells[c].plain && cells[c].text.size() <= widths_[c]) {
                // What wrapping would give: the text itself, viewed in place.
                lines.lines.push_back({0, cells[c].text.size(), cells[c].text.size(), cells[c].text.data()});
            } else if (cells[c].present) {
                wrap_into(cells[c].text, widths_[c], lines);
            }
            height = std::max(height, lines.lines.size());
            if (cells[c].escaped) cell_escapes_[c] = escapes_of(table_.effective_styles(r, c));
        }
        const std::string& between = row_separator ? (*glyph_text_)[0] : *normal_vertical_;
        for (std::size_t i = 0; i < height; ++i) {
            if (borders_.outer_border) out_.copy(*bold_vertical_);
            for (std::size_t c = 0; c < cols_; ++c) {
                const WrappedLines& lines = wrapped_[c];
                const bool has_line = i < lines.lines.size();
                const std::string_view text = has_line ? lines.line_text(i) : std::string_view();
                const std::size_t width = has_line ? lines.lines[i].width : 0;
                if (cells[c].escaped) {
                    escaped_cell_line(cells[c], c, text, width);
                } else {
                    const Padding pad = padding_for(width, widths_[c], cells[c].alignment);
                    out_.spaces(pad.before);
                    // A line that needed no change is viewed in the cell's own text; a wrapped one is
                    // in the wrapping buffer, which the next row reuses.
                    if (has_line && lines.lines[i].source != nullptr) {
                        out_.append(text);
                    } else {
                        out_.copy(text);
                    }
                    out_.spaces(pad.after);
                }
                if (c + 1 < cols_) out_.copy(header_between(c) ? *bold_vertical_ : between);
            }
            if (borders_.outer_border) out_.copy(*bold_vertical_);
            out_.copy("\n");
            // A tall row goes out in batches, so that memory holds a few lines, not the row's area.
            if (!out_.flush_if_full()) return false;
        }
        return true;
    }

    // One line of a cell with escape sequences, padded to the column width: the padding and the
    // text each get their own, with a reset between parts and at the end.
    void escaped_cell_line(const CellInfo& cell, std::size_t c, std::string_view text, std::size_t width) {
        const Padding pad = padding_for(width, widths_[c], cell.alignment);
        const CellEscapes* e = &cell_escapes_[c];
        if (text.empty()) {
            // Nothing between the two paddings: one run of fill.
            if (pad.before + pad.after == 0) return;
            out_.copy(e->fill);
            out_.spaces(pad.before + pad.after);
            if (!e->fill.empty()) out_.copy(reset);
            return;
        }
        bool active = false;
        const auto begin_part = [&](const std::string& sequence) {
            if (active) out_.copy(reset);
            out_.copy(sequence);
            active = !sequence.empty();
        };
        if (pad.before > 0) {
            begin_part(e->fill);
            out_.spaces(pad.before);
        }
        begin_part(e->text);
        out_.copy(text);  // copied: a wrapped line lives only until the next row
        if (pad.after > 0) {
            begin_part(e->fill);
            out_.spaces(pad.after);
        }
        if (active) out_.copy(reset);
    }

    const ConsoleRenderer& renderer_;
    const BorderSet& borders_;
    const Table& table_;
    const std::size_t rows_;
    const std::size_t cols_;
    const bool escapes_;

    std::vector<CellInfo> cells_;        // row-major
    std::shared_ptr<RenderedText> kept_ = std::make_shared<RenderedText>();
    std::vector<std::size_t> widths_;
    std::vector<std::uint8_t> col_marks_;  // header_mark, separator_mark
    std::vector<std::uint8_t> row_marks_;
    const std::array<std::string, glyph_count>* glyph_text_ = &renderer_.glyph_texts();
    const std::string* bold_vertical_ = nullptr;   // also the frame's vertical
    const std::string* normal_vertical_ = nullptr;

    // Per column, for the row being written.
    std::vector<WrappedLines> wrapped_;
    std::vector<CellEscapes> cell_escapes_;

    TextPieces& out_;
};

}  // namespace

namespace {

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
