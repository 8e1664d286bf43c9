// read_toml: one pass over the text with an explicit stack for open arrays and inline tables,
// so no depth of nesting in the input can exhaust the machine stack. The lexer reads the pieces,
// the scalar functions the numbers and date-times, the table rules decide where each key goes,
// and the builder keeps the tree.
#include "toml/reader.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "text/escaping.hpp"
#include "text/utf8.hpp"
#include "toml/characters.hpp"
#include "toml/document_builder.hpp"
#include "toml/lexer.hpp"
#include "toml/scalars.hpp"
#include "toml/table_rules.hpp"

namespace quib::toml {
namespace {

// The memory that reading may hold at once, counted by the capacity of every growing buffer of the
// tree and of the reader: a multiple of the text's size, plus room for small documents. Ordinary
// configurations need a few bytes per byte; deep nesting, long dotted keys and masses of tiny
// tables need tens, and are refused once they reach this.
constexpr std::size_t budget_per_text_byte = 10;
constexpr std::size_t budget_base_mib = 32;
// The interruption check is asked each time reading has gone this far again.
constexpr std::size_t check_step_bytes = std::size_t{4} << 20;

class Reader {
public:
    Reader(std::string_view text, memory::MemoryBudget& budget, const platform::InterruptionCheck& interrupted)
        : text_(text), budget_(budget), pace_(interrupted, check_step_bytes), builder_(text), in_(text, builder_.pool(), &budget),
          rules_(builder_, &budget), frames_(&budget), scratch_(&budget) {}

    bool run();
    // After run threw memory::BudgetExceeded: the error, where reading stopped.
    bool too_large();
    ReadFailure take_failure() {
        if (interrupted_) return platform::Interrupted{};
        return in_.take_error();
    }
    Document take_document() { return builder_.take(); }

private:
    enum class FrameKind : std::uint8_t { Array, InlineTable };
    struct Frame {
        FrameKind kind;
        bool direct;                     // array: its elements so far are at the end of the node arena
        std::uint32_t begin;             // offset of `[` or `{`
        std::uint32_t first;             // array: first element, in the arena (direct) or the scratch stack
        TableRules::InlineTable table;   // inline table: its table and section
        std::uint32_t pending;           // inline table: the entry whose value is being read
    };

    // Asks the interruption check when reading has gone far enough since it last asked.
    bool carry_on() {
        if (!pace_.stop_at(in_.position())) return true;
        interrupted_ = true;
        return false;
    }
    // The refused key's segments are still the lexer's; `open` lists the inline tables being read.
    // Out of the way of the reading, which it ends.
    [[gnu::cold]] bool duplicate_key(const TableRules::Refusal& refusal, std::span<const TableRules::OpenTable> open = {});

    bool line();
    bool header();
    bool key_value();
    bool value(std::uint32_t entry);
    bool scalar(Node& node);
    bool open_container();
    void close_array(Node& node);
    void close_inline_table(Node& node);
    bool inline_key_value(Frame& frame, std::uint32_t line_entry);
    void to_scratch(Frame& frame);
    [[gnu::cold]] bool refused_in_inline_table(const TableRules::Refusal& refusal, std::uint32_t line_entry);

    std::string_view text_;
    memory::MemoryBudget& budget_;
    platform::PacedCheck pace_;
    bool interrupted_ = false;
    DocumentBuilder builder_;
    Lexer in_;
    TableRules rules_;
    memory::PodVector<Frame> frames_;
    memory::PodVector<Node> scratch_;
};

bool Reader::duplicate_key(const TableRules::Refusal& refusal, std::span<const TableRules::OpenTable> open) {
    const auto& keys = in_.keys();
    return in_.fail(ParseError{"duplicate key", refusal.span, ParseError::Kind::DuplicateKey, refusal.first,
                               rules_.refused_keys(refusal, {keys.data(), keys.size()}, open)});
}

bool Reader::header() {
    const auto open = static_cast<std::uint32_t>(in_.position());
    in_.advance();
    const bool array = in_.peek() == '[';
    if (array) in_.advance();
    in_.skip_blanks();
    if (!in_.key()) return false;
    if (in_.peek() != ']' || (array && in_.peek(1) != ']')) {
        if (array && in_.peek() == ']') in_.advance();
        return in_.fail_expected(array ? "`]]` after a table header's key" : "`]` after a table header's key");
    }
    in_.advance(array ? 2 : 1);
    const auto close = static_cast<std::uint32_t>(in_.position());
    const auto& keys = in_.keys();
    const auto defined = rules_.header({keys.data(), keys.size()}, array, open, close);
    return defined || duplicate_key(defined.error());
}

void Reader::to_scratch(Frame& frame) {
    memory::PodVector<Node>& nodes = builder_.nodes();
    const std::size_t first = frame.first;
    const std::size_t start = scratch_.size();
    scratch_.append(nodes.data() + first, nodes.size() - first);
    nodes.truncate(first);
    frame.first = static_cast<std::uint32_t>(start);
    frame.direct = false;
}

bool Reader::open_container() {
    if (!frames_.empty() && frames_.back().kind == FrameKind::Array && frames_.back().direct) to_scratch(frames_.back());
    const auto begin = static_cast<std::uint32_t>(in_.position());
    const bool array = in_.peek() == '[';
    in_.advance();
    if (array) {
        frames_.push_back(Frame{FrameKind::Array, true, begin, static_cast<std::uint32_t>(builder_.nodes().size()), {}, 0});
    } else {
        frames_.push_back(Frame{FrameKind::InlineTable, false, begin, 0, rules_.open_inline_table(begin), 0});
    }
    return in_.skip_blank_lines();
}

void Reader::close_array(Node& node) {
    const Frame frame = frames_.back();
    frames_.pop_back();
    memory::PodVector<Node>& nodes = builder_.nodes();
    std::uint32_t first, count;
    if (frame.direct) {
        first = frame.first;
        count = static_cast<std::uint32_t>(nodes.size() - first);
    } else {
        first = static_cast<std::uint32_t>(nodes.size());
        count = static_cast<std::uint32_t>(scratch_.size() - frame.first);
        nodes.append(scratch_.data() + frame.first, count);
        scratch_.truncate(frame.first);
    }
    in_.advance();
    node = DocumentBuilder::array(frame.begin, in_.position(), first, count);
}

void Reader::close_inline_table(Node& node) {
    const Frame frame = frames_.back();
    frames_.pop_back();
    in_.advance();
    node = DocumentBuilder::table(frame.begin, in_.position(), frame.table.table);
}

// `line_entry` is the entry of the key-value line whose value holds the inline table.
bool Reader::inline_key_value(Frame& frame, std::uint32_t line_entry) {
    if (!in_.key()) return false;
    if (in_.peek() != '=') return in_.fail_expected("`=` after a key");
    in_.advance();
    in_.skip_blanks();
    const auto& keys = in_.keys();
    const auto entry = rules_.inline_key_value(frame.table, {keys.data(), keys.size()});
    if (!entry) return refused_in_inline_table(entry.error(), line_entry);
    frame.pending = *entry;
    return true;
}

bool Reader::refused_in_inline_table(const TableRules::Refusal& refusal, std::uint32_t line_entry) {
    // Each open inline table is held by the entry being read in the one around it, the outermost
    // by the line's.
    std::vector<TableRules::OpenTable> open;
    std::uint32_t holder = line_entry;
    for (const Frame& frame : frames_) {
        if (frame.kind != FrameKind::InlineTable) continue;
        open.push_back({frame.table.table, holder});
        holder = frame.pending;
    }
    return duplicate_key(refusal, open);
}

bool Reader::scalar(Node& node) {
    const std::size_t begin = in_.position();
    const unsigned char c = in_.peek();
    if (c == '"' || c == '\'') {
        StoredText stored;
        if (!in_.string(stored, true)) return false;
        node = DocumentBuilder::string(begin, in_.position(), stored);
        return true;
    }
    if (c == 't' || c == 'f') {
        const std::string_view word = c == 't' ? "true" : "false";
        if (text_.substr(begin, word.size()) == word && !chars::is_number_char(in_.peek(word.size()))) {
            in_.advance(word.size());
            node = DocumentBuilder::boolean(begin, in_.position(), c == 't');
            return true;
        }
    } else if (chars::is_digit(c) || c == '+' || c == '-' || c == 'i' || c == 'n') {
        const auto read = starts_date_time(text_, begin) ? read_date_time(text_, begin) : read_number(text_, begin);
        if (!read) return in_.fail(std::move(read.error()));
        const Scalar& s = *read;
        switch (s.kind) {
            case NodeKind::Integer: node = DocumentBuilder::integer(begin, s.end, s.integer); break;
            case NodeKind::Unsigned: node = DocumentBuilder::unsigned_integer(begin, s.end, s.unsigned_integer); break;
            case NodeKind::WideInteger: node = builder_.wide_integer(begin, s.end, {s.wide.negative, s.wide.magnitude}); break;
            case NodeKind::Float: node = DocumentBuilder::floating(begin, s.end, s.floating); break;
            default: node = DocumentBuilder::node(s.kind, begin, s.end); break;
        }
        in_.move_to(s.end);
        return true;
    }
    if (c == '\n' || in_.at_newline() || in_.at_end()) return in_.fail_expected("a value");
    // Take the whole word, so that the message shows what was written.
    std::size_t end = begin;
    while (end < text_.size() && chars::is_number_char(static_cast<unsigned char>(text_[end]))) ++end;
    if (end > begin) {
        return in_.fail("expected a value, found `" + text::message_text(text_.substr(begin, end - begin)) + "`", begin, end);
    }
    return in_.fail_expected("a value");
}

bool Reader::value(std::uint32_t entry) {
    memory::PodVector<Node>& nodes = builder_.nodes();
    for (;;) {
        // A value starts here.
        if (!carry_on()) return false;
        Node node;
        const unsigned char c = in_.peek();
        if (c == '[' || c == '{') {
            if (!open_container()) return false;
            const Frame& top = frames_.back();
            if (top.kind == FrameKind::Array) {
                if (in_.peek() != ']') continue;
                close_array(node);
            } else {
                if (in_.peek() == '}') {
                    close_inline_table(node);
                } else {
                    if (!inline_key_value(frames_.back(), entry)) return false;
                    continue;
                }
            }
        } else if (!scalar(node)) {
            return false;
        }
        // A value is complete: hand it to its container, and close the containers it completes.
        for (;;) {
            if (frames_.empty()) {
                builder_.set_value(entry, builder_.push(node));
                return true;
            }
            Frame& top = frames_.back();
            if (top.kind == FrameKind::Array) {
                if (top.direct) nodes.push_back(node);
                else scratch_.push_back(node);
                if (!in_.skip_blank_lines()) return false;
                if (in_.peek() == ',') {
                    in_.advance();
                    if (!in_.skip_blank_lines()) return false;
                    if (in_.peek() != ']') break;
                } else if (in_.peek() != ']') {
                    return in_.fail_expected("`,` or `]` after an array element");
                }
                close_array(node);
            } else {
                builder_.set_value(top.pending, builder_.push(node));
                if (!in_.skip_blank_lines()) return false;
                if (in_.peek() == ',') {
                    in_.advance();
                    if (!in_.skip_blank_lines()) return false;
                    if (in_.peek() != '}') {
                        if (!inline_key_value(top, entry)) return false;
                        break;
                    }
                } else if (in_.peek() != '}') {
                    return in_.fail_expected("`,` or `}` after a value in an inline table");
                }
                close_inline_table(node);
            }
        }
    }
}

bool Reader::key_value() {
    if (!in_.key()) return false;
    if (in_.peek() != '=') return in_.fail_expected("`=` after a key");
    in_.advance();
    in_.skip_blanks();
    const auto& keys = in_.keys();
    const auto entry = rules_.key_value({keys.data(), keys.size()});
    if (!entry) return duplicate_key(entry.error());
    return value(*entry);
}

bool Reader::line() {
    if (in_.peek() == '[') return header() && in_.end_of_line("a table header");
    return key_value() && in_.end_of_line("a value");
}

bool Reader::run() {
    // Offsets and lengths are 32-bit, string lengths keep a flag in their top bit.
    static_assert(max_document_bytes == DocumentBuilder::pooled);
    if (text_.size() >= max_document_bytes) return in_.fail(std::string(document_too_large_text), 0, 0);
    builder_.budget_by(&budget_);
    if (text_.starts_with("\xEF\xBB\xBF")) in_.move_to(3);
    for (;;) {
        if (!in_.skip_blank_lines()) return false;
        if (in_.at_end()) break;
        if (in_.peek() == '\r') return in_.fail_expected("a line feed after a carriage return");
        if (!carry_on() || !line()) return false;
    }
    rules_.finish();
    // The document outlives the budget.
    builder_.budget_by(nullptr);
    return true;
}

bool Reader::too_large() {
    const std::size_t p = in_.position(), n = text_.size();
    const std::size_t end = p < n ? p + std::max<std::size_t>(1, text::decode_code_point(text_, p).length) : p;
    return in_.fail("document too large: reading it needs more than " + std::to_string(budget_.limit() >> 20) +
                        " MiB, the limit for a file of this size (" + std::to_string(budget_per_text_byte) +
                        " bytes per byte, plus " + std::to_string(budget_base_mib) +
                        " MiB); remove deep nesting, long dotted keys or masses of tables and keys",
                    p, end);
}

}  // namespace

std::expected<Document, ReadFailure> read_toml(std::string_view text, const platform::InterruptionCheck& interrupted) {
    // Declared first: the document's buffers are counted against it until they are handed back.
    memory::MemoryBudget budget(text.size() * budget_per_text_byte + (budget_base_mib << 20));
    Reader reader(text, budget, interrupted);
    bool read;
    try {
        read = reader.run();
    } catch (const memory::BudgetExceeded&) {
        read = reader.too_large();
    }
    if (!read) return std::unexpected(reader.take_failure());
    return reader.take_document();
}

std::expected<Document, ParseError> read_toml(std::string_view text) {
    return platform::never_interrupted(read_toml(text, platform::never_stop));
}

}  // namespace quib::toml
