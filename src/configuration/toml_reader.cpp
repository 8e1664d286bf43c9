// read_toml: one pass over the text with an explicit stack for open arrays and inline tables,
// so no depth of nesting in the input can exhaust the machine stack.
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "configuration/toml_document.hpp"
#include "text/escaping.hpp"
#include "text/utf8.hpp"

namespace quib::configuration {
namespace {

// Decimal text of a wide integer, with a leading "-" when negative.
std::string decimal_text(const WideInteger& value) {
    // A 128-bit magnitude has at most 39 decimal digits, so 48 bytes hold them and a sign. Digits
    // are written backwards from the end of the buffer, least significant first.
    char digits[48];
    char* p = digits + sizeof digits;
    // The loop is do-while, so a zero magnitude still writes one digit and gives "0".
    unsigned __int128 m = value.magnitude;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
    } while (m != 0);
    if (value.negative) *--p = '-';
    // The text runs from the last digit or sign written to the end of the buffer.
    return std::string(p, digits + sizeof digits);
}

}  // namespace

// Integer and Unsigned nodes hold 64-bit values printed with std::to_string; every other kind is
// read through wide_integer, so only integer nodes belong here. For example, a negative wide value
// of magnitude 2^64 prints as "-18446744073709551616".
std::string Document::integer_text(const Node& node) const {
    switch (node.kind()) {
        case NodeKind::Integer:
            return std::to_string(integer(node));
        case NodeKind::Unsigned:
            return std::to_string(unsigned_integer(node));
        default:
            return decimal_text(wide_integer(node));
    }
}

// Linear scan in entry order that returns the first entry whose key equals the name, or nullptr
// when the table has none. Unlike Reader::find it uses no hash index.
const Entry* Document::find(const Node& table, std::string_view name) const noexcept {
    for (const Entry& entry : entries(table)) {
        if (key(entry) == name) return &entry;
    }
    return nullptr;
}

namespace {

// The state decides which later headers and dotted keys may add to a table. dotted_parent,
// header_parent and header check it; an Implicit table can still become Dotted or Defined.
enum TableState : std::uint8_t {
    Implicit,  // made as the parent of a header's table; a header may still define it
    Defined,   // defined by a header, or an element of an array of tables
    Dotted,    // made by a dotted key; more dotted keys of the same section may add to it
    Inline,    // an inline table: closed once written
};

// Stored as the count of an array node, it marks an array of tables. Until finish lays the element
// tables out, the node's first field indexes arrays_of_tables_ rather than the node arena.
constexpr std::uint32_t no_index = 0xFFFFFFFF;
// Below this count, Reader::find walks the table's entry list. When a table reaches exactly this
// many entries, all of them go into the shared hash index, and later entries are indexed one by
// one.
constexpr std::size_t index_threshold = 12;  // tables with more entries get a hash index

// The memory that reading may hold at once, counted by the capacity of every growing buffer of the
// tree and of the reader: a multiple of the text's size, plus room for small documents. Ordinary
// configurations need a few bytes per byte; deep nesting, long dotted keys and masses of tiny
// tables need tens, and are refused once they reach this.
constexpr std::size_t budget_per_text_byte = 10;
// For example, a 1 MiB text may hold 10 MiB plus 32 MiB, so 42 MiB in all, before reading is
// refused.
constexpr std::size_t budget_base_mib = 32;
// The interruption check is asked each time reading has gone this far again.
constexpr std::size_t check_step_bytes = std::size_t{4} << 20;

// Character classes, one table lookup each.
enum : std::uint8_t { bare_key_char = 1, number_char = 2, basic_string_char = 4, literal_string_char = 8 };
// Built at compile time, each byte gets bit flags. Bare-key characters are also number characters,
// and '.' and '+' are number characters only. Bytes from 0x80 and control characters other than
// tab get no string class, so skip_plain stops at them and plain_string_char decides.
constexpr std::array<std::uint8_t, 256> char_classes = [] {
    std::array<std::uint8_t, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        const bool bare = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        const bool printable = (c >= 0x20 && c < 0x7f) || c == '\t';
        classes[c] = static_cast<std::uint8_t>((bare ? bare_key_char | number_char : 0) |
                                               (c == '.' || c == '+' ? number_char : 0) |
                                               (printable && c != '"' && c != '\\' ? basic_string_char : 0) |
                                               (printable && c != '\'' ? literal_string_char : 0));
    }
    return classes;
}();

// A NUL byte has no class, so the 0 that peek returns at the end of the text is never a key
// character.
bool is_bare_key_char(unsigned char c) { return char_classes[c] & bare_key_char; }
// The value of a hexadecimal (or lower-radix) digit; 16 for a character that is none.
unsigned digit_value(unsigned char c) {
    // Callers compare the result with their radix, so the 16 returned for a non-digit fails for
    // every radix up to 16.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 16;
}
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_number_char(unsigned char c) { return char_classes[c] & number_char; }

}  // namespace

// Reads the text in one forward pass at byte offset p_, writing nodes, entries, tables, wide
// integers and decoded strings into the document. run walks line by line; value reads a possibly
// nested value with the frames_ stack instead of recursion. Errors are recorded in error_ and
// reported by returning false; exceeding the budget throws instead.
class Reader {
public:
    // All vectors the reader owns are counted against the same budget as the document's buffers,
    // so a throw can come from any of them.
    Reader(std::string_view text, Document& d, memory::MemoryBudget& budget, const platform::InterruptionCheck& interrupted)
        : s_(text.data()), n_(text.size()), text_(text), d_(d), budget_(budget), pace_(interrupted, check_step_bytes),
          keys_(&budget), frames_(&budget), scratch_(&budget), arrays_of_tables_(&budget), index_(&budget) {}

    bool run();
    // After run threw memory::BudgetExceeded: the error, where reading stopped.
    bool too_large();
    // An interruption takes precedence over whatever error message was recorded when reading
    // stopped.
    LoadFailure take_failure() {
        if (interrupted_) return platform::Interrupted{};
        return std::move(error_);
    }

private:
    // begin and end span the segment in the text, quotes included. name_offset and name_length
    // locate the name through Document::stored, either in the text itself or in the pool when the
    // length carries the pooled flag.
    struct Key {
        std::uint32_t begin, end;
        std::uint32_t name_offset, name_length;
    };
    enum class FrameKind : std::uint8_t { Array, InlineTable };
    // One open array or inline table. value pushes a frame at `[` or `{` and pops it at the
    // closing bracket, so nesting depth costs heap, not machine stack.
    struct Frame {
        FrameKind kind;
        bool direct;            // array: its elements so far are at the end of the node arena
        std::uint32_t begin;    // offset of `[` or `{`
        std::uint32_t first;    // array: first element, in the arena (direct) or the scratch stack
        std::uint32_t table;    // inline table: its table record
        std::uint32_t section;  // inline table: the section its dotted keys belong to
        std::uint32_t pending;  // inline table: the entry whose value is being read
    };
    // The tables of one `[[...]]` key, chained through next_in_array from first_table to
    // last_table. node is the array node's index in the arena; finish gives it its element tables.
    struct ArrayOfTables {
        std::uint32_t node;
        std::uint32_t first_table, last_table, count;
    };
    // Open-addressing slot keyed by table and name. Entry 0 can mark an empty slot because run
    // reserves entries_[0] as a placeholder before any real entry exists.
    struct Slot {
        std::uint32_t entry;  // 0: empty
        std::uint32_t table;
    };

    // --- errors
    // Asks the interruption check when reading has gone far enough since it last asked.
    bool carry_on() {
        // Once the check asks to stop, interrupted_ makes take_failure report an interruption
        // rather than error_.
        if (!pace_.stop_at(p_)) return true;
        interrupted_ = true;
        return false;
    }
    // Returns false so that callers can end with `return fail(...)`; a later call overwrites the
    // earlier message and span.
    bool fail(std::string message, std::size_t begin, std::size_t end) {
        error_.message = std::move(message);
        error_.span = ByteSpan{begin, end};
        return false;
    }
    std::string found() const;
    // The span covers the character at p_: one byte, a whole UTF-8 sequence, or both bytes of a CR
    // LF. It is empty at the end of the text.
    bool fail_expected(std::string_view expected) {
        std::size_t end = p_ < n_ ? p_ + 1 : p_;
        if (p_ < n_ && static_cast<unsigned char>(s_[p_]) >= 0x80) {
            const auto decoded = text::decode_code_point(text_, p_);
            end = p_ + decoded.length;
        }
        if (p_ + 1 < n_ && s_[p_] == '\r' && s_[p_ + 1] == '\n') end = p_ + 2;
        return fail("expected " + std::string(expected) + ", found " + found(), p_, end);
    }

    // --- characters
    bool at_end() const { return p_ >= n_; }
    // Returns 0 past the end, and 0 is in no character class, so scanning loops stop there.
    unsigned char peek() const { return p_ < n_ ? static_cast<unsigned char>(s_[p_]) : 0; }
    void skip_blanks() {
        while (p_ < n_ && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
    }
    bool comment();
    // Blanks, newlines and comments.
    bool skip_blank_lines() {
        // Reads s_[p_] unchecked; each use follows a test that p_ is inside the text.
        const auto plain = [this] {
            const char c = s_[p_];
            return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '#';
        };
        // Fast path for the usual case: content already starts at p_, or after the single space
        // that follows a comma. Anything else goes to the full loop.
        if (p_ < n_ && plain()) return true;
        if (p_ + 1 < n_ && s_[p_] == ' ') {  // the one blank after a comma
            ++p_;
            // p_ is still inside the text here, because the test above required a byte after the
            // space.
            if (plain()) return true;
        }
        return skip_blank_lines_and_comments();
    }
    bool skip_blank_lines_and_comments();
    // A lone CR is not a newline; comments and strings reject it as a control character, and run
    // rejects it at the start of a line.
    bool at_newline() const { return p_ < n_ && (s_[p_] == '\n' || (s_[p_] == '\r' && p_ + 1 < n_ && s_[p_ + 1] == '\n')); }
    bool end_of_line(std::string_view after);
    bool non_ascii(std::string_view where);

    // --- pieces
    bool key();
    bool string(std::uint32_t& offset, std::uint32_t& length, bool allow_multiline);
    struct Content;
    enum class Quotes { Content, Closed, TooMany };
    void to_pool(Content& content);
    void finish(Content& content, std::size_t end, std::uint32_t& offset, std::uint32_t& length);
    Quotes closing_quotes(char quote, std::size_t& end);
    bool plain_string_char(Content& content, bool multiline, std::size_t open);
    // Skips the characters of the class; false at the end of the text.
    bool skip_plain(std::uint8_t char_class) {
        while (p_ < n_ && (char_classes[static_cast<unsigned char>(s_[p_])] & char_class)) ++p_;
        // True means p_ stopped on a character outside the class, which the caller must handle.
        return p_ < n_;
    }
    bool basic_string(std::uint32_t& offset, std::uint32_t& length);
    bool multiline_basic_string(std::uint32_t& offset, std::uint32_t& length);
    bool literal_string(std::uint32_t& offset, std::uint32_t& length, bool multiline);
    bool escape(std::size_t& i);
    bool scalar(Node& node);
    bool number(Node& node);
    bool plain_number(Node& node);
    bool integer_node(Node& node, std::size_t begin, std::size_t end, bool negative, unsigned __int128 magnitude,
                      bool overflow);
    bool date_time(Node& node);
    bool line();
    bool header();
    bool key_value();
    bool value(std::uint32_t entry);
    bool open_container();
    void close_array(Node& node);
    void close_inline_table(Node& node);
    bool inline_key_value(Frame& frame);

    // --- the tree
    Node make(NodeKind kind, std::size_t begin, std::size_t end) const {
        // The kind sits above length_bits, and the length is saturated at max_length. begin is
        // always exact, but the length is exact only for spans shorter than max_length.
        Node node;
        node.begin_ = static_cast<std::uint32_t>(begin);
        const std::size_t length = end - begin;
        node.packed_ = (static_cast<std::uint32_t>(kind) << Node::length_bits) |
                       static_cast<std::uint32_t>(length < Node::max_length ? length : Node::max_length);
        return node;
    }
    std::uint32_t new_table(TableState state, std::uint32_t section, std::uint32_t begin, std::uint32_t end);
    std::uint32_t table_node(std::uint32_t table);
    std::uint32_t add_entry(std::uint32_t table, const Key& key, std::uint32_t value);
    std::uint32_t find(std::uint32_t table, std::string_view name) const;
    std::string_view name_of(const Key& key) const { return d_.stored(key.name_offset, key.name_length); }
    void index_entry(std::uint32_t table, std::uint32_t entry);
    void grow_index();
    bool dotted_parent(std::uint32_t& table, std::uint32_t section);
    bool header_parent(std::uint32_t& table, std::size_t begin, std::size_t end);
    void to_scratch(Frame& frame);
    void finish();
    void budget_document(memory::MemoryBudget* budget);

    const char* s_;
    std::size_t n_;
    // Byte offset of the next character to read; it only moves forward, except where a scan
    // restarts at a later offset.
    std::size_t p_ = 0;
    std::string_view text_;
    Document& d_;
    ConfigError error_;
    memory::MemoryBudget& budget_;
    platform::PacedCheck pace_;
    bool interrupted_ = false;

    memory::PodVector<Key> keys_;  // the segments of the key just read
    memory::PodVector<Frame> frames_;
    memory::PodVector<Node> scratch_;
    memory::PodVector<ArrayOfTables> arrays_of_tables_;
    // One hash table shared by every table with at least index_threshold entries; each slot also
    // records its table, so equal names in different tables do not collide.
    memory::PodVector<Slot> index_;
    // Occupied slots in index_; index_entry keeps them at most half of the slots.
    std::size_t indexed_ = 0;
    std::uint32_t table_ = 0;    // the table that key-value lines go to
    std::uint32_t section_ = 0;  // the current header's section
    // Counter for section numbers. Every header and every inline table takes a new one, so dotted
    // keys from different sections cannot extend the same dotted table.
    std::uint32_t sections_ = 0;
};

namespace {

// "U+00E9": the code point in upper-case hexadecimal, at least four digits.
std::string code_point_name(char32_t cp) {
    // Scans six hex digits from the top, dropping leading zeros but always keeping the last four.
    // For example, 0xE9 gives "U+00E9" and 0x1F600 gives "U+1F600".
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string name = "U+";
    bool digits = false;
    for (int shift = 20; shift >= 0; shift -= 4) {
        const unsigned d = (cp >> shift) & 15;
        digits = digits || d != 0 || shift < 16;
        if (digits) name += hex[d];
    }
    return name;
}

}  // namespace

// Describes the character at p_ for messages: end of file, end of line, a space, a printable ASCII
// character in backquotes, a code point name, or a malformed byte.
std::string Reader::found() const {
    if (p_ >= n_) return "end of file";
    const unsigned char c = static_cast<unsigned char>(s_[p_]);
    if (c == '\n' || (c == '\r' && p_ + 1 < n_ && s_[p_ + 1] == '\n')) return "end of line";
    if (c == ' ') return "a space";
    if (c >= 0x21 && c < 0x7f) return std::string("`") + static_cast<char>(c) + "`";
    const auto decoded = text::decode_code_point(text_, p_);
    if (!decoded.well_formed) return "a byte that is not UTF-8";
    return "character " + code_point_name(decoded.code_point);
}

// Advances past one well-formed UTF-8 sequence; for a malformed one the error span is its first
// byte.
bool Reader::non_ascii(std::string_view where) {
    const auto decoded = text::decode_code_point(text_, p_);
    if (!decoded.well_formed) return fail("invalid UTF-8 in " + std::string(where), p_, p_ + 1);
    p_ += decoded.length;
    return true;
}

// Called at '#'. It stops before the line ending and leaves it to the caller, so end_of_line and
// skip_blank_lines_and_comments consume it.
bool Reader::comment() {
    ++p_;
    while (p_ < n_) {
        const unsigned char c = static_cast<unsigned char>(s_[p_]);
        if ((c >= 0x20 && c < 0x7f) || c == '\t') {
            ++p_;
        } else if (c == '\n' || at_newline()) {
            return true;
        } else if (c >= 0x80) {
            if (!non_ascii("a comment")) return false;
        } else {
            return fail("control character " + code_point_name(c) + " in a comment", p_, p_ + 1);
        }
    }
    return true;
}

// Loops until a byte that is neither blank, LF, CR LF nor the start of a comment; a lone CR stops
// it and is left for the caller.
bool Reader::skip_blank_lines_and_comments() {
    for (;;) {
        skip_blanks();
        if (p_ >= n_) return true;
        const char c = s_[p_];
        if (c == '\n') {
            ++p_;
        } else if (c == '\r' && p_ + 1 < n_ && s_[p_ + 1] == '\n') {
            p_ += 2;
        } else if (c == '#') {
            if (!comment()) return false;
        } else {
            return true;
        }
    }
}

// After a header or a key-value, only blanks, an optional comment and then a newline or the end of
// the text may follow. The newline is consumed so the next line starts at p_.
bool Reader::end_of_line(std::string_view after) {
    skip_blanks();
    if (p_ < n_ && s_[p_] == '#' && !comment()) return false;
    if (p_ >= n_) return true;
    if (s_[p_] == '\n') {
        ++p_;
        return true;
    }
    if (at_newline()) {
        p_ += 2;
        return true;
    }
    return fail_expected("end of line after " + std::string(after));
}

// --- keys and strings

bool Reader::key() {
    // Each dotted segment becomes one Key in keys_, with blanks allowed around the dots. For
    // example, `a . "b c".d` gives three keys, the middle one decoded from its quotes.
    keys_.clear();
    for (;;) {
        Key k{};
        k.begin = static_cast<std::uint32_t>(p_);
        const unsigned char c = peek();
        if (is_bare_key_char(c)) {
            while (p_ < n_ && is_bare_key_char(static_cast<unsigned char>(s_[p_]))) ++p_;
            // A bare key's name is a slice of the text itself, so it needs no pooled copy.
            k.name_offset = k.begin;
            k.name_length = static_cast<std::uint32_t>(p_ - k.begin);
        } else if (c == '"' || c == '\'') {
            // Keys may not be multi-line strings, so a `"""` here is read as a single-line string.
            if (!string(k.name_offset, k.name_length, false)) return false;
        } else {
            return fail_expected("a key");
        }
        // end is after the closing quote for quoted keys, so the entry's key span shows the key as
        // written.
        k.end = static_cast<std::uint32_t>(p_);
        keys_.push_back(k);
        skip_blanks();
        if (peek() != '.') return true;
        ++p_;
        skip_blanks();
    }
}

bool Reader::string(std::uint32_t& offset, std::uint32_t& length, bool allow_multiline) {
    const char quote = s_[p_];
    // Three equal quotes open a multi-line string only where the caller allows one.
    const bool triple = p_ + 2 < n_ && s_[p_ + 1] == quote && s_[p_ + 2] == quote;
    if (triple && allow_multiline) {
        return quote == '"' ? multiline_basic_string(offset, length) : literal_string(offset, length, true);
    }
    return quote == '"' ? basic_string(offset, length) : literal_string(offset, length, false);
}

// Appends the character of the escape at s_[i] (the backslash) to the pool; i moves past it.
bool Reader::escape(std::size_t& i) {
    // p_ is passed in as i, so callers advance past the escape through the reference.
    const std::size_t begin = i;
    // A backslash as the last byte of the text has nothing to escape.
    if (i + 1 >= n_) return fail("unterminated string", begin, n_);
    const char c = s_[i + 1];
    char simple = 0;
    switch (c) {
        case 'b': simple = '\b'; break;
        case 't': simple = '\t'; break;
        case 'n': simple = '\n'; break;
        case 'f': simple = '\f'; break;
        case 'r': simple = '\r'; break;
        case 'e': simple = '\x1b'; break;
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        default: break;
    }
    if (simple) {
        d_.pool_.push_back(simple);
        i += 2;
        return true;
    }
    const std::size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : c == 'U' ? 8 : 0;
    if (digits == 0) {
        // The span covers the backslash and the whole following character, at least one byte, so a
        // non-ASCII character is shown entire.
        const std::size_t end = i + 1 < n_ ? i + 1 + std::max<std::size_t>(1, text::decode_code_point(text_, i + 1).length) : n_;
        return fail("invalid escape sequence `\\" + text::message_text(text_.substr(i + 1, end - i - 1)) + "`", begin, end);
    }
    std::uint32_t cp = 0;
    for (std::size_t k = 0; k < digits; ++k) {
        const std::size_t at = i + 2 + k;
        const unsigned char h = at < n_ ? static_cast<unsigned char>(s_[at]) : 0;
        const unsigned v = digit_value(h);
        if (v >= 16) {
            return fail("expected " + std::to_string(digits) + " hexadecimal digits in the escape sequence `\\" + c + "`", begin,
                        std::min(at + 1, n_));
        }
        cp = cp * 16 + v;
    }
    i += 2 + digits;
    // Surrogates and values beyond 0x10FFFF have no UTF-8 form; i is already past the digits, so
    // the message shows the whole escape.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return fail("escape sequence `" + std::string(text_.substr(begin, i - begin)) + "` is not a Unicode scalar value", begin, i);
    }
    std::string encoded;
    text::append_utf8(encoded, static_cast<char32_t>(cp));
    d_.pool_.append(encoded.data(), encoded.size());
    return true;
}

// The content of the string being read: a stretch of the text until the first escape (or, in a
// multi-line string, the first CR LF, read as LF), then decoded into the pool.
struct Reader::Content {
    // Content holds the start of the run of raw text not yet accounted for. Until the first escape
    // or CR LF, the string stays a slice of the text; after that, it is copied to the pool from
    // pool_start onward.
    std::size_t run;  // start of the text not yet copied
    bool pooled = false;
    std::size_t pool_start = 0;
};

// The first call records where this string starts in the pool. Callers then set run to the
// position after whatever they decoded themselves.
void Reader::to_pool(Content& content) {
    if (!content.pooled) {
        content.pooled = true;
        content.pool_start = d_.pool_.size();
    }
    d_.pool_.append(s_ + content.run, p_ - content.run);
}

// A pooled string gets its pool offset and a length with Document::pooled set; an unpooled one
// points into the text with no copy. The flag tells Document::stored which buffer to read.
void Reader::finish(Content& content, std::size_t end, std::uint32_t& offset, std::uint32_t& length) {
    if (content.pooled) {
        d_.pool_.append(s_ + content.run, end - content.run);
        offset = static_cast<std::uint32_t>(content.pool_start);
        length = static_cast<std::uint32_t>(d_.pool_.size() - content.pool_start) | Document::pooled;
    } else {
        offset = static_cast<std::uint32_t>(content.run);
        length = static_cast<std::uint32_t>(end - content.run);
    }
}

// At a quote of a multi-line string: Closed when it closes the string (p_ then after it, `end`
// at the content's end). Up to two quotes before the closing three belong to the content.
Reader::Quotes Reader::closing_quotes(char quote, std::size_t& end) {
    // Counts the run of quotes. One or two are content and are consumed. From three to five, the
    // extra quotes before the last three are content; for example, four quotes leave one in the
    // content. Six or more fail.
    std::size_t quotes = 0;
    while (p_ + quotes < n_ && s_[p_ + quotes] == quote) ++quotes;
    if (quotes < 3) {
        p_ += quotes;
        return Quotes::Content;
    }
    if (quotes > 5) {
        fail("too many quotes at the end of a multi-line string", p_, p_ + quotes);
        return Quotes::TooMany;
    }
    end = p_ + quotes - 3;
    p_ += quotes;
    return Quotes::Closed;
}

// A character of a string that needs no decoding: true when taken. A CR LF of a multi-line
// string is read as LF.
bool Reader::plain_string_char(Content& content, bool multiline, std::size_t open) {
    const unsigned char c = static_cast<unsigned char>(s_[p_]);
    // Raw characters stay in the current run; nothing is copied until the run ends.
    if ((c >= 0x20 && c < 0x7f) || c == '\t' || (multiline && c == '\n')) {
        ++p_;
        return true;
    }
    if (c >= 0x80) return non_ascii("a string");
    // CR LF in a multi-line string is stored as a single LF, which forces the string into the
    // pool.
    if (multiline && at_newline()) {
        to_pool(content);
        d_.pool_.push_back('\n');
        p_ += 2;
        content.run = p_;
        return true;
    }
    // A single-line string may not contain a line ending; the error spans from the opening quote.
    if (c == '\n' || at_newline()) return fail("unterminated string", open, p_);
    return fail("control character " + code_point_name(c) + " in a string", p_, p_ + 1);
}

// On entry p_ is at the opening quote; on success p_ is after the closing one.
bool Reader::basic_string(std::uint32_t& offset, std::uint32_t& length) {
    const std::size_t open = p_++;
    Content content{p_};
    while (p_ < n_) {
        // skip_plain stops at a quote, a backslash, a control character, a non-ASCII byte or the
        // end of the text.
        if (!skip_plain(basic_string_char)) break;
        const char c = s_[p_];
        if (c == '"') {
            finish(content, p_, offset, length);
            ++p_;
            return true;
        }
        if (c == '\\') {
            to_pool(content);
            if (!escape(p_)) return false;
            content.run = p_;
        } else if (!plain_string_char(content, false, open)) {
            return false;
        }
    }
    return fail("unterminated string", open, n_);
}

bool Reader::multiline_basic_string(std::uint32_t& offset, std::uint32_t& length) {
    const std::size_t open = p_;
    p_ += 3;
    // A newline right after the opening quotes is not part of the content.
    if (at_newline()) p_ += s_[p_] == '\n' ? 1 : 2;
    Content content{p_};
    while (p_ < n_) {
        if (!skip_plain(basic_string_char)) break;
        const char c = s_[p_];
        if (c == '"') {
            std::size_t end = p_;
            // When the quotes are content, closing_quotes has already moved p_ past them and they
            // stay in the current run.
            const Quotes quotes = closing_quotes('"', end);
            if (quotes == Quotes::TooMany) return false;
            if (quotes == Quotes::Closed) {
                finish(content, end, offset, length);
                return true;
            }
        } else if (c == '\\') {
            // The text before the backslash is copied first, so that what the escape appends
            // follows it in order.
            to_pool(content);
            // A backslash at the end of a line joins it to the next non-blank character.
            std::size_t j = p_ + 1;
            while (j < n_ && (s_[j] == ' ' || s_[j] == '\t')) ++j;
            // Only blanks between the backslash and a line ending make it a line-ending backslash;
            // anything else is an ordinary escape.
            if (j < n_ && (s_[j] == '\n' || (s_[j] == '\r' && j + 1 < n_ && s_[j + 1] == '\n'))) {
                // Skips the line ending and every following blank, LF or CR LF, so the content
                // resumes at the next non-blank character.
                p_ = j;
                while (p_ < n_ && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || at_newline())) ++p_;
            } else if (!escape(p_)) {
                return false;
            }
            content.run = p_;
        } else if (!plain_string_char(content, true, open)) {
            return false;
        }
    }
    return fail("unterminated string", open, n_);
}

// Literal strings have no escapes; the pool is used only for CR LF in the multi-line form.
bool Reader::literal_string(std::uint32_t& offset, std::uint32_t& length, bool multiline) {
    const std::size_t open = p_;
    p_ += multiline ? 3 : 1;
    if (multiline && at_newline()) p_ += s_[p_] == '\n' ? 1 : 2;
    Content content{p_};
    while (p_ < n_) {
        if (!skip_plain(literal_string_char)) break;
        if (s_[p_] == '\'') {
            std::size_t end = p_;
            if (!multiline) {
                ++p_;
            } else {
                const Quotes quotes = closing_quotes('\'', end);
                if (quotes == Quotes::TooMany) return false;
                // One or two quotes are content; scanning resumes after them.
                if (quotes == Quotes::Content) continue;
            }
            finish(content, end, offset, length);
            return true;
        }
        if (!plain_string_char(content, multiline, open)) return false;
    }
    return fail("unterminated string", open, n_);
}

// --- scalars

bool Reader::scalar(Node& node) {
    // Dispatches on the first byte: quotes for strings, t or f for booleans, and digits, signs, i
    // and n for numbers and date-times.
    const std::size_t begin = p_;
    const unsigned char c = peek();
    if (c == '"' || c == '\'') {
        std::uint32_t offset, length;
        if (!string(offset, length, true)) return false;
        node = make(NodeKind::String, begin, p_);
        node.value_.ref = {offset, length};
        return true;
    }
    if (c == 't' || c == 'f') {
        const std::string_view word = c == 't' ? "true" : "false";
        // The word must not run on into number characters, so `trueish` falls through to the error
        // that shows the whole word.
        if (text_.substr(p_, word.size()) == word && (p_ + word.size() >= n_ || !is_number_char(static_cast<unsigned char>(s_[p_ + word.size()])))) {
            p_ += word.size();
            node = make(NodeKind::Boolean, begin, p_);
            node.value_.integer = c == 't';
            return true;
        }
    } else if (is_digit(c) || c == '+' || c == '-' || c == 'i' || c == 'n') {
        // A digit followed by one digit and ':' starts a time such as 07:32; four characters and
        // '-' start a date such as 1979-05-27. Anything else is taken as a number.
        if (is_digit(c) && p_ + 2 < n_ && ((is_digit(s_[p_ + 1]) && s_[p_ + 2] == ':') || (p_ + 4 < n_ && s_[p_ + 4] == '-' && is_digit(s_[p_ + 1]) &&
                                                                  is_digit(s_[p_ + 2]) && is_digit(s_[p_ + 3])))) {
            return date_time(node);
        }
        return number(node);
    }
    // At a line ending or the end of the text there is no word to show.
    if (c == '\n' || at_newline() || p_ >= n_) return fail_expected("a value");
    // Take the whole word, so that the message shows what was written.
    std::size_t end = p_;
    while (end < n_ && is_number_char(static_cast<unsigned char>(s_[end]))) ++end;
    // For example, `yes` fails with "expected a value, found `yes`" and a span over the whole
    // word.
    if (end > p_) return fail("expected a value, found `" + text::message_text(text_.substr(p_, end - p_)) + "`", p_, end);
    return fail_expected("a value");
}

namespace {

// Digits of `text` in `radix` with single underscores between them, into `out`. False when
// the digits break those rules; `overflow` when they do not fit 128 bits.
bool radix_digits(std::string_view text, unsigned radix, unsigned __int128& out, bool& overflow) {
    // For example, "1_000" in radix 10 gives 1000, while "1__0", "_1" and "1_" are refused.
    // overflow is only flagged; out keeps wrapping, and callers check the flag.
    out = 0;
    overflow = false;
    bool digit_before = false;
    constexpr unsigned __int128 max = ~static_cast<unsigned __int128>(0);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '_') {
            if (!digit_before) return false;
            digit_before = false;
            continue;
        }
        const unsigned v = digit_value(c);
        if (v >= radix) return false;
        // out * radix + v exceeds the maximum exactly when out is greater than (max - v) / radix,
        // which is tested before multiplying.
        if (out > (max - v) / radix) overflow = true;
        out = out * radix + v;
        digit_before = true;
    }
    return digit_before;
}

// Digits with single underscores between them; returns the length taken (0: none).
std::size_t underscored_digits(std::string_view text, std::size_t i, bool& bad) {
    // Stops at the first non-digit. An underscore must have a digit on both sides, or bad is set
    // and the count stops before it.
    const std::size_t start = i;
    bool digit_before = false;
    while (i < text.size()) {
        const char c = text[i];
        if (is_digit(c)) {
            digit_before = true;
        } else if (c == '_') {
            if (!digit_before || i + 1 >= text.size() || !is_digit(text[i + 1])) {
                bad = true;
                return i - start;
            }
            digit_before = false;
        } else {
            break;
        }
        ++i;
    }
    return i - start;
}

// The power of ten of the first significant digit of a decimal float literal (digits, '_', an
// optional fraction and exponent, no sign): 2 for "123.4", -3 for "0.001", 0 for zero. Saturates
// far beyond any double's range.
long long decimal_magnitude(std::string_view literal) {
    // Integer digits after the first significant one raise the power, and fraction zeros before it
    // lower it. For example, "0.001" steps down to -3 and "123.4" up to 2. The cap keeps the
    // exponent from overflowing long long.
    constexpr long long cap = 1'000'000'000;
    long long magnitude = 0;
    bool significant = false, fraction = false;
    std::size_t i = 0;
    for (; i < literal.size() && literal[i] != 'e' && literal[i] != 'E'; ++i) {
        const char c = literal[i];
        if (c == '.') {
            fraction = true;
        } else if (c != '_') {
            if (fraction) {
                if (!significant) --magnitude;
                if (c != '0' && !significant) significant = true;
            } else if (significant || c != '0') {
                if (significant) ++magnitude;
                significant = true;
            }
        }
    }
    if (!significant) return 0;
    if (i < literal.size()) {
        ++i;
        const bool negative = i < literal.size() && literal[i] == '-';
        if (i < literal.size() && (literal[i] == '-' || literal[i] == '+')) ++i;
        long long exponent = 0;
        for (; i < literal.size(); ++i) {
            if (literal[i] != '_' && exponent < cap) exponent = exponent * 10 + (literal[i] - '0');
        }
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude;
}

}  // namespace

// The common forms (plain decimal integers up to 19 digits, floats without underscores) in one
// pass; false, with nothing consumed, sends every other form to the general path.
bool Reader::plain_number(Node& node) {
    // scalar has already seen a digit or sign at p_, so reading *first is inside the text.
    const char* const first = s_ + p_;
    const char* const last = s_ + n_;
    const char* q = first;
    const bool negative = *q == '-';
    if (*q == '-' || *q == '+') ++q;
    const char* const digits = q;
    std::uint64_t v = 0;
    while (q < last && q - digits < 19 && is_digit(*q)) v = v * 10 + static_cast<unsigned>(*q++ - '0');
    // No digits, or a leading zero before another digit, goes to the general path, which reports
    // or parses such forms.
    if (q == digits || (*digits == '0' && q - digits > 1)) return false;
    const auto at = [&](const char* r) { return r < last ? static_cast<unsigned char>(*r) : 0; };
    // The next byte is not a number character, so the literal is a complete decimal integer;
    // underscores, letters and '.' all mean another form.
    if (!is_number_char(at(q)) && at(q) != ':') {
        constexpr auto i64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        // A negative value fits down to -2^63. A larger positive value becomes Unsigned, for
        // example 9223372036854775808, while a larger negative one is left to integer_node.
        if (negative ? v > i64_max + 1 : v > i64_max) {
            if (negative) return false;
            node = make(NodeKind::Unsigned, p_, q - s_);
            node.value_.unsigned_integer = v;
        } else {
            node = make(NodeKind::Integer, p_, q - s_);
            // Negating in unsigned arithmetic before the cast keeps -9223372036854775808 exact.
            node.value_.integer = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
        }
        p_ = static_cast<std::size_t>(q - s_);
        return true;
    }
    if (at(q) == '.') {
        const char* const fraction = ++q;
        while (q < last && is_digit(*q)) ++q;
        if (q == fraction) return false;
    }
    if (at(q) == 'e' || at(q) == 'E') {
        ++q;
        if (at(q) == '+' || at(q) == '-') ++q;
        const char* const exponent = q;
        while (q < last && is_digit(*q)) ++q;
        if (q == exponent) return false;
    }
    // Any further number character, such as '_' or a second '.', means the general path must read
    // it.
    if (is_number_char(at(q)) || at(q) == ':') return false;
    double f;
    // from_chars accepts no leading '+'.
    const auto [ptr, ec] = std::from_chars(*first == '+' ? first + 1 : first, q, f);
    // Out-of-range results go to the general path, which tells overflow from underflow.
    if (ec != std::errc() || ptr != q) return false;
    node = make(NodeKind::Float, p_, q - s_);
    node.value_.floating = f;
    p_ = static_cast<std::size_t>(q - s_);
    return true;
}

// An integer literal of any width up to 128 bits: signed 64-bit, else unsigned 64-bit, else wide.
bool Reader::integer_node(Node& node, std::size_t begin, std::size_t end, bool negative, unsigned __int128 magnitude,
                          bool overflow) {
    // A negative magnitude may reach 2^127, the magnitude of the smallest 128-bit signed value.
    constexpr auto i64_max = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
    constexpr unsigned __int128 i128_min_magnitude = static_cast<unsigned __int128>(1) << 127;
    if (overflow || (negative && magnitude > i128_min_magnitude)) return fail("integer number overflowed", begin, end);
    // Values in the signed 64-bit range become Integer, including exactly -2^63.
    if (magnitude <= i64_max || (negative && magnitude == i64_max + 1)) {
        node = make(NodeKind::Integer, begin, end);
        const auto low = static_cast<std::uint64_t>(magnitude);
        node.value_.integer = static_cast<std::int64_t>(negative ? 0 - low : low);
    } else if (!negative && magnitude <= std::numeric_limits<std::uint64_t>::max()) {
        node = make(NodeKind::Unsigned, begin, end);
        node.value_.unsigned_integer = static_cast<std::uint64_t>(magnitude);
    } else {
        node = make(NodeKind::WideInteger, begin, end);
        // first indexes the document's wide integers; the second field is unused for this kind.
        node.value_.ref = {static_cast<std::uint32_t>(d_.wide_.size()), 0};
        d_.wide_.push_back(WideInteger{negative, magnitude});
    }
    return true;
}

// Only when the fast path declines does the word get taken and validated here, so a declined form
// is read twice.
bool Reader::number(Node& node) {
    if (plain_number(node)) return true;
    const std::size_t begin = p_;
    std::size_t end = p_;
    while (end < n_ && is_number_char(static_cast<unsigned char>(s_[end]))) ++end;
    // A '-' or '+' after a digit ends the word unless it follows an exponent mark.
    for (std::size_t i = begin + 1; i < end; ++i) {
        // For example, "1e-5" stays one word, while "5-3" ends after the 5 and leaves "-3" for the
        // caller to reject.
        if ((s_[i] == '+' || s_[i] == '-') && s_[i - 1] != 'e' && s_[i - 1] != 'E') {
            end = i;
            break;
        }
    }
    const std::string_view word = text_.substr(begin, end - begin);
    const auto invalid = [&](std::string_view why) {
        return fail("invalid number `" + text::message_text(word) + "`" + (why.empty() ? "" : ": ") + std::string(why), begin, end);
    };
    // The first byte is a digit, sign, i or n, so the word is never empty; an i or n word other
    // than inf or nan is not a number.
    if (!is_digit(word[0]) && word[0] != '+' && word[0] != '-' && word != "inf" && word != "nan") {
        return fail("expected a value, found `" + text::message_text(word) + "`", begin, end);
    }
    p_ = end;
    std::size_t i = 0;
    bool negative = false;
    const bool signed_ = word[0] == '+' || word[0] == '-';
    if (signed_) {
        negative = word[0] == '-';
        i = 1;
    }
    const std::string_view body = word.substr(i);
    // A sign applies to inf and nan too; "-nan" gives a NaN with the sign bit set.
    if (body == "inf" || body == "nan") {
        node = make(NodeKind::Float, begin, end);
        double v = body == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
        node.value_.floating = negative ? std::copysign(v, -1.0) : std::copysign(v, 1.0);
        return true;
    }
    // Prefixed integers are never signed and never floats; "0x_1" fails because an underscore must
    // follow a digit.
    if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
        if (signed_) return invalid("a sign is not allowed before a hexadecimal, octal or binary integer");
        const unsigned radix = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
        unsigned __int128 v;
        bool overflow;
        if (!radix_digits(body.substr(2), radix, v, overflow)) return invalid("");
        return integer_node(node, begin, end, false, v, overflow);
    }
    // Decimal: integer part, then an optional fraction and exponent.
    bool bad = false;
    const std::size_t int_digits = underscored_digits(word, i, bad);
    if (int_digits == 0 || bad) return invalid("");
    // "012" is refused, while "0.5" and "0e1" are allowed.
    if (word[i] == '0' && int_digits > 1) return invalid("leading zeros are not allowed");
    std::size_t j = i + int_digits;
    bool is_float = false;
    if (j < word.size() && word[j] == '.') {
        const std::size_t frac = underscored_digits(word, j + 1, bad);
        if (frac == 0 || bad) return invalid("expected digits after the decimal point");
        j += 1 + frac;
        is_float = true;
    }
    if (j < word.size() && (word[j] == 'e' || word[j] == 'E')) {
        ++j;
        if (j < word.size() && (word[j] == '+' || word[j] == '-')) ++j;
        const std::size_t exp = underscored_digits(word, j, bad);
        if (exp == 0 || bad) return invalid("expected digits in the exponent");
        j += exp;
        is_float = true;
    }
    // Leftover characters, as in "1.2.3" or "1e5.0", make the word invalid.
    if (j != word.size()) return invalid("");
    const std::string_view digits = word.substr(i);
    if (!is_float) {
        unsigned __int128 v;
        bool overflow;
        // The result is not checked, because underscored_digits has already validated the digits
        // and underscores.
        radix_digits(digits, 10, v, overflow);
        return integer_node(node, begin, end, negative, v, overflow);
    }
    // from_chars rounds exactly; it takes neither '+' nor '_'.
    std::array<char, 64> small;
    std::string large;
    const char* first = word.data() + (word[0] == '+' ? 1 : 0);
    const char* last = word.data() + word.size();
    if (word.find('_') != std::string_view::npos) {
        char* out = small.data();
        if (word.size() > small.size()) {
            large.resize(word.size());
            out = large.data();
        }
        char* o = out;
        for (const char* q = first; q != last; ++q) {
            if (*q != '_') *o++ = *q;
        }
        first = out;
        last = o;
    }
    double v = 0;
    const auto [ptr, ec] = std::from_chars(first, last, v);
    // decimal_magnitude tells the two cases apart: "1e400" has magnitude 400 and fails, while
    // "1e-400" has -400 and becomes a signed zero.
    if (ec == std::errc::result_out_of_range) {
        // Out of range either way: too large is an error, too small rounds to zero.
        if (decimal_magnitude(word.substr(i)) >= 0) return fail("floating-point number overflowed", begin, end);
        v = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != last) {
        return invalid("");
    }
    node = make(NodeKind::Float, begin, end);
    node.value_.floating = v;
    return true;
}

namespace {

// Reads two decimal digits at t[i], failing if either is missing or not a digit.
bool two_digits(std::string_view t, std::size_t i, unsigned& out) {
    if (i + 2 > t.size() || !is_digit(t[i]) || !is_digit(t[i + 1])) return false;
    out = static_cast<unsigned>((t[i] - '0') * 10 + (t[i + 1] - '0'));
    return true;
}

}  // namespace

// Validates the form and ranges only. The node keeps the kind and span, and the value stays as
// text.
bool Reader::date_time(Node& node) {
    const std::size_t begin = p_;
    std::size_t i = p_;
    // Widens the span to the end of the word and through any UTF-8 continuation bytes, then moves
    // p_ there, so the message shows the word as written.
    const auto invalid = [&](std::size_t end) {
        std::size_t e = std::max(end, i);
        while (e < n_ && (is_number_char(static_cast<unsigned char>(s_[e])) || s_[e] == ':')) ++e;
        // The bad character that ends the text shown is shown whole.
        while (e < n_ && (static_cast<unsigned char>(s_[e]) & 0xC0) == 0x80) ++e;
        p_ = e;
        return fail("invalid date-time `" + text::message_text(text_.substr(begin, e - begin)) + "`", begin, e);
    };
    bool has_date = false, has_time = false, has_offset = false;
    // A date needs '-' after four characters: YYYY-MM-DD, checked as four two-digit groups.
    if (i + 4 < n_ && s_[i + 4] == '-') {
        unsigned y1, y2, month, day;
        if (!two_digits(text_, i, y1) || !two_digits(text_, i + 2, y2) || !two_digits(text_, i + 5, month) ||
            i + 7 >= n_ || s_[i + 7] != '-' || !two_digits(text_, i + 8, day)) {
            return invalid(i + 1);
        }
        const unsigned year = y1 * 100 + y2;
        // Gregorian rule: 1900 is not a leap year, 2000 is.
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // For example, February 29 passes only in a leap year, and month 13 or day 0 always fails.
        if (month < 1 || month > 12 || day < 1 || day > days[month - 1] + (month == 2 && leap)) return invalid(i + 10);
        i += 10;
        has_date = true;
        // A date is followed by a time after T or t, or after a space only when HH: follows, so a
        // date followed by a comment stays a date.
        if (i < n_ && (s_[i] == 'T' || s_[i] == 't')) {
            ++i;
            has_time = true;
        } else if (i + 3 < n_ && s_[i] == ' ' && is_digit(s_[i + 1]) && is_digit(s_[i + 2]) && s_[i + 3] == ':') {
            ++i;
            has_time = true;
        }
    } else {
        // Without a date, scalar saw HH: at p_, so this is a local time.
        has_time = true;
    }
    if (has_time) {
        unsigned hour, minute, second = 0;
        if (!two_digits(text_, i, hour) || i + 2 >= n_ || s_[i + 2] != ':' || !two_digits(text_, i + 3, minute)) {
            return invalid(i + 1);
        }
        i += 5;
        // Seconds are optional; a fraction may follow seconds with any number of digits.
        if (i < n_ && s_[i] == ':') {
            if (!two_digits(text_, i + 1, second)) return invalid(i + 1);
            i += 3;
            if (i < n_ && s_[i] == '.') {
                const std::size_t digits = i + 1;
                ++i;
                while (i < n_ && is_digit(s_[i])) ++i;
                if (i == digits) return invalid(i);
            }
        }
        // A second of 60 is accepted, for a leap second.
        if (hour > 23 || minute > 59 || second > 60) return invalid(i);
        // Offsets are read only after a date; a local time takes none.
        if (has_date && i < n_ && (s_[i] == 'Z' || s_[i] == 'z')) {
            ++i;
            has_offset = true;
        } else if (has_date && i < n_ && (s_[i] == '+' || s_[i] == '-')) {
            unsigned oh, om;
            if (!two_digits(text_, i + 1, oh) || i + 3 >= n_ || s_[i + 3] != ':' || !two_digits(text_, i + 4, om) ||
                oh > 23 || om > 59) {
                return invalid(i + 1);
            }
            i += 6;
            has_offset = true;
        }
    }
    // Any number character or ':' right after the form makes the whole word invalid.
    if (i < n_ && (is_number_char(static_cast<unsigned char>(s_[i])) || s_[i] == ':')) return invalid(i);
    p_ = i;
    const NodeKind kind = !has_date          ? NodeKind::LocalTime
                          : !has_time        ? NodeKind::LocalDate
                          : has_offset       ? NodeKind::OffsetDateTime
                                             : NodeKind::LocalDateTime;
    // Kind from what was present: time only, date only, date-time with offset, or local date-time.
    node = make(kind, begin, i);
    return true;
}

// --- tables

std::uint32_t Reader::new_table(TableState state, std::uint32_t section, std::uint32_t begin, std::uint32_t end) {
    // Returns the table's index in the document's tables; entries are linked in later by
    // add_entry.
    Document::Table t;
    t.state = state;
    t.section = section;
    t.begin = begin;
    t.end = end;
    d_.tables_.push_back(t);
    return static_cast<std::uint32_t>(d_.tables_.size() - 1);
}

// Appends a Table node for the record's span and returns the node's arena index.
std::uint32_t Reader::table_node(std::uint32_t table) {
    const Document::Table& t = d_.tables_[table];
    Node node = make(NodeKind::Table, t.begin, t.end);
    node.value_.ref = {table, 0};
    d_.nodes_.push_back(node);
    return static_cast<std::uint32_t>(d_.nodes_.size() - 1);
}

namespace {
std::uint64_t hash_of(std::uint32_t table, std::string_view name) {
    // FNV-1a over the name, seeded with the table number, then folded so the low bits used by the
    // mask also depend on the high bits.
    std::uint64_t h = 0xcbf29ce484222325ull ^ table;
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return h ^ (h >> 29);
}
}  // namespace

// Doubles the slot count from 64 upward, always a power of two so the mask works, and reinserts
// every occupied slot. The new vector is counted against the budget.
void Reader::grow_index() {
    const memory::PodVector<Slot> old = std::move(index_);
    index_ = memory::PodVector<Slot>(&budget_);
    index_.assign(old.empty() ? 64 : old.size() * 2, Slot{0, 0});
    const std::size_t mask = index_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.entry == 0) continue;
        std::size_t h = hash_of(slot.table, d_.key(d_.entries_[slot.entry])) & mask;
        while (index_[h].entry != 0) h = (h + 1) & mask;
        index_[h] = slot;
    }
}

void Reader::index_entry(std::uint32_t table, std::uint32_t entry) {
    // Growing before the load passes one half means probing always reaches an empty slot, so
    // insertion and lookup terminate.
    if ((indexed_ + 1) * 2 > index_.size()) grow_index();
    const std::size_t mask = index_.size() - 1;
    std::size_t h = hash_of(table, d_.key(d_.entries_[entry])) & mask;
    while (index_[h].entry != 0) h = (h + 1) & mask;
    index_[h] = Slot{entry, table};
    ++indexed_;
}

// Returns 0 when the name is absent. Small tables are scanned along their entry list; large ones
// are probed in the index until an empty slot.
std::uint32_t Reader::find(std::uint32_t table, std::string_view name) const {
    const Document::Table& t = d_.tables_[table];
    if (t.count < index_threshold) {
        for (std::uint32_t e = t.first_entry; e != 0; e = d_.entries_[e].next) {
            if (d_.key(d_.entries_[e]) == name) return e;
        }
        return 0;
    }
    const std::size_t mask = index_.size() - 1;
    for (std::size_t h = hash_of(table, name) & mask; index_[h].entry != 0; h = (h + 1) & mask) {
        if (index_[h].table == table && d_.key(d_.entries_[index_[h].entry]) == name) return index_[h].entry;
    }
    return 0;
}

// Appends the entry to the table's list; index 0 ends the list and cannot be a real entry.
std::uint32_t Reader::add_entry(std::uint32_t table, const Key& key, std::uint32_t value) {
    Entry entry;
    entry.key_begin = key.begin;
    entry.key_end = key.end;
    entry.name_offset = key.name_offset;
    entry.name_length = key.name_length;
    entry.value = value;
    d_.entries_.push_back(entry);
    const auto index = static_cast<std::uint32_t>(d_.entries_.size() - 1);
    Document::Table& t = d_.tables_[table];
    if (t.last_entry != 0) {
        d_.entries_[t.last_entry].next = index;
    } else {
        t.first_entry = index;
    }
    t.last_entry = index;
    ++t.count;
    // At the threshold the whole list, including the new entry, is indexed; beyond it, only the
    // new entry is.
    if (t.count == index_threshold) {
        for (std::uint32_t e = t.first_entry; e != 0; e = d_.entries_[e].next) index_entry(table, e);
    } else if (t.count > index_threshold) {
        index_entry(table, index);
    }
    return index;
}

// Walks the dotted key's segments but the last from `table`, making the tables that are missing.
bool Reader::dotted_parent(std::uint32_t& table, std::uint32_t section) {
    // Missing segments become Dotted tables of this section. An existing segment must be a table
    // that is Implicit, which becomes Dotted, or Dotted in this same section. For example, `a.b =
    // 1` then `a.c = 2` share table a, but after a new header, `a.d = 3` fails.
    for (std::size_t k = 0; k + 1 < keys_.size(); ++k) {
        const Key& key = keys_[k];
        const std::uint32_t e = find(table, name_of(key));
        if (e == 0) {
            const std::uint32_t t = new_table(Dotted, section, key.begin, key.end);
            add_entry(table, key, table_node(t));
            table = t;
            continue;
        }
        const Node& value = d_.nodes_[d_.entries_[e].value];
        if (value.kind() != NodeKind::Table) return fail("duplicate key", key.begin, key.end);
        Document::Table& t = d_.tables_[value.value_.ref.first];
        if (t.state == Implicit) {
            t.state = Dotted;
            t.section = section;
        } else if (t.state != Dotted || t.section != section) {
            return fail("duplicate key", key.begin, key.end);
        }
        table = value.value_.ref.first;
    }
    const Key& last = keys_.back();
    // The last segment must be new in its table; the error spans the whole dotted key.
    if (find(table, name_of(last)) != 0) return fail("duplicate key", keys_.front().begin, last.end);
    return true;
}

// Walks a header's segments but the last from the root, making the tables that are missing.
bool Reader::header_parent(std::uint32_t& table, std::size_t begin, std::size_t end) {
    // Starts from the root, table 0. Existing segments may be any non-inline table, or an array of
    // tables, which leads into its latest element.
    table = 0;
    for (std::size_t k = 0; k + 1 < keys_.size(); ++k) {
        const Key& key = keys_[k];
        const std::uint32_t e = find(table, name_of(key));
        if (e == 0) {
            const std::uint32_t t = new_table(Implicit, 0, key.begin, key.end);
            add_entry(table, key, table_node(t));
            table = t;
            continue;
        }
        const Node& value = d_.nodes_[d_.entries_[e].value];
        if (value.kind() == NodeKind::Table && d_.tables_[value.value_.ref.first].state != Inline) {
            table = value.value_.ref.first;
        } else if (value.kind() == NodeKind::Array && value.value_.ref.count == no_index) {
            // For example, `[[fruit]]` then `[fruit.color]` puts color in the latest fruit table.
            table = arrays_of_tables_[value.value_.ref.first].last_table;
        } else {
            return fail("duplicate key", begin, end);
        }
    }
    return true;
}

// On success table_ and section_ point at the header's table, where the following key-value lines
// go.
bool Reader::header() {
    const auto open = static_cast<std::uint32_t>(p_++);
    const bool array = peek() == '[';
    if (array) ++p_;
    skip_blanks();
    if (!key()) return false;
    // `[a]]` and `[[a]` both fail; for `[[a]` p_ moves past the one ']' so the message shows what
    // follows it.
    if (peek() != ']' || (array && (p_ + 1 >= n_ || s_[p_ + 1] != ']'))) {
        if (array && peek() == ']') ++p_;
        return fail_expected(array ? "`]]` after a table header's key" : "`]` after a table header's key");
    }
    p_ += array ? 2 : 1;
    const auto close = static_cast<std::uint32_t>(p_);
    // A header that names a key already taken is reported at its opening bracket.
    const std::size_t begin = open, end = open + 1;
    std::uint32_t parent;
    if (!header_parent(parent, begin, end)) return false;
    // Every header starts a new section, even one that reopens an implicit table, so dotted tables
    // of earlier sections stay closed.
    section_ = ++sections_;
    const Key& last = keys_.back();
    const std::uint32_t e = find(parent, name_of(last));
    if (!array) {
        if (e == 0) {
            table_ = new_table(Defined, section_, open, close);
            add_entry(parent, last, table_node(table_));
            return true;
        }
        Node& value = d_.nodes_[d_.entries_[e].value];
        // A header may only define a table that exists implicitly, made as the parent of an
        // earlier header; a second `[a]` fails.
        if (value.kind() != NodeKind::Table || d_.tables_[value.value_.ref.first].state != Implicit) {
            return fail("duplicate key", begin, end);
        }
        table_ = value.value_.ref.first;
        Document::Table& t = d_.tables_[table_];
        t.state = Defined;
        t.begin = open;
        t.end = close;
        // The entry's node is rewritten so its span is this header, not the key that first made
        // the table implicitly.
        value = make(NodeKind::Table, open, close);
        value.value_.ref = {table_, 0};
        return true;
    }
    // Each `[[...]]` line makes a new Defined table, which becomes the array's last element.
    table_ = new_table(Defined, section_, open, close);
    if (e == 0) {
        Node node = make(NodeKind::Array, open, close);
        // count is no_index until finish lays the element tables out and gives the real first and
        // count.
        node.value_.ref = {static_cast<std::uint32_t>(arrays_of_tables_.size()), no_index};
        d_.nodes_.push_back(node);
        arrays_of_tables_.push_back({static_cast<std::uint32_t>(d_.nodes_.size() - 1), table_, table_, 1});
        add_entry(parent, last, static_cast<std::uint32_t>(d_.nodes_.size() - 1));
        return true;
    }
    const Node& value = d_.nodes_[d_.entries_[e].value];
    // Only an existing array of tables may be extended; a static array or a table with the same
    // key fails.
    if (value.kind() != NodeKind::Array || value.value_.ref.count != no_index) return fail("duplicate key", begin, end);
    ArrayOfTables& aot = arrays_of_tables_[value.value_.ref.first];
    d_.tables_[aot.last_table].next_in_array = table_;
    aot.last_table = table_;
    ++aot.count;
    return true;
}

// --- values

void Reader::to_scratch(Frame& frame) {
    // The elements read so far move from the arena's tail to the scratch stack, because the nested
    // container's own nodes are about to be pushed onto the arena and would otherwise interleave
    // with them.
    const std::size_t first = frame.first;
    const std::size_t start = scratch_.size();
    scratch_.append(d_.nodes_.data() + first, d_.nodes_.size() - first);
    d_.nodes_.truncate(first);
    frame.first = static_cast<std::uint32_t>(start);
    frame.direct = false;
}

bool Reader::open_container() {
    // Only the innermost open array can still be direct; moving its elements keeps each array's
    // elements contiguous once it closes.
    if (!frames_.empty() && frames_.back().kind == FrameKind::Array && frames_.back().direct) to_scratch(frames_.back());
    const auto begin = static_cast<std::uint32_t>(p_);
    if (s_[p_] == '[') {
        ++p_;
        // A new array is direct: its elements will be pushed right after the arena's current end.
        frames_.push_back(Frame{FrameKind::Array, true, begin, static_cast<std::uint32_t>(d_.nodes_.size()), 0, 0, 0});
        return skip_blank_lines();
    }
    ++p_;
    // Each inline table has its own section, so dotted keys inside it can build sub-tables only
    // within it.
    const std::uint32_t section = ++sections_;
    // The end is provisional until close_inline_table sets it.
    const std::uint32_t table = new_table(Inline, section, begin, begin + 1);
    frames_.push_back(Frame{FrameKind::InlineTable, false, begin, 0, table, section, 0});
    return skip_blank_lines();
}

// A direct array already has its elements together at the arena's end; otherwise they are copied
// from scratch to the end and popped. p_ is at ']' on entry.
void Reader::close_array(Node& node) {
    const Frame frame = frames_.back();
    frames_.pop_back();
    std::uint32_t first, count;
    if (frame.direct) {
        first = frame.first;
        count = static_cast<std::uint32_t>(d_.nodes_.size() - first);
    } else {
        first = static_cast<std::uint32_t>(d_.nodes_.size());
        count = static_cast<std::uint32_t>(scratch_.size() - frame.first);
        d_.nodes_.append(scratch_.data() + frame.first, count);
        scratch_.truncate(frame.first);
    }
    ++p_;
    node = make(NodeKind::Array, frame.begin, p_);
    node.value_.ref = {first, count};
}

// The table keeps its Inline state, so no header or later dotted key can add to it.
void Reader::close_inline_table(Node& node) {
    const Frame frame = frames_.back();
    frames_.pop_back();
    ++p_;
    Document::Table& t = d_.tables_[frame.table];
    t.end = static_cast<std::uint32_t>(p_);
    node = make(NodeKind::Table, frame.begin, p_);
    node.value_.ref = {frame.table, 0};
}

// The entry is added with value 0; value fills it in when that value is complete.
bool Reader::inline_key_value(Frame& frame) {
    if (!key()) return false;
    if (peek() != '=') return fail_expected("`=` after a key");
    ++p_;
    skip_blanks();
    std::uint32_t table = frame.table;
    if (!dotted_parent(table, frame.section)) return false;
    frame.pending = add_entry(table, keys_.back(), 0);
    return true;
}

// One loop reads values of any depth. The outer part starts a value, opening containers as it
// goes; the inner part hands a finished value to its container and closes every container it
// completes. For example, `a = [1, {b = [2]}]` closes the inner array, the inline table and the
// outer array in one pass of the inner loop.
bool Reader::value(std::uint32_t entry) {
    for (;;) {
        // A value starts here.
        if (!carry_on()) return false;
        Node node;
        const unsigned char c = peek();
        if (c == '[' || c == '{') {
            if (!open_container()) return false;
            const Frame& top = frames_.back();
            if (top.kind == FrameKind::Array) {
                // A non-empty array continues with the outer loop to read its first element.
                if (peek() != ']') continue;
                close_array(node);
            } else {
                if (peek() == '}') {
                    close_inline_table(node);
                } else {
                    if (!inline_key_value(frames_.back())) return false;
                    continue;
                }
            }
        } else if (!scalar(node)) {
            return false;
        }
        // A value is complete: hand it to its container, and close the containers it completes.
        for (;;) {
            // With no open container the value belongs to the key-value line's entry.
            if (frames_.empty()) {
                d_.nodes_.push_back(node);
                d_.entries_[entry].value = static_cast<std::uint32_t>(d_.nodes_.size() - 1);
                return true;
            }
            Frame& top = frames_.back();
            if (top.kind == FrameKind::Array) {
                // Elements of an array that went to scratch stay there until it closes.
                if (top.direct) d_.nodes_.push_back(node);
                else scratch_.push_back(node);
                if (!skip_blank_lines()) return false;
                if (peek() == ',') {
                    ++p_;
                    if (!skip_blank_lines()) return false;
                    // The comma was followed by another element, which the outer loop reads; a
                    // trailing comma before ']' falls through and closes the array.
                    if (peek() != ']') break;
                } else if (peek() != ']') {
                    return fail_expected("`,` or `]` after an array element");
                }
                close_array(node);
            } else {
                d_.nodes_.push_back(node);
                d_.entries_[top.pending].value = static_cast<std::uint32_t>(d_.nodes_.size() - 1);
                if (!skip_blank_lines()) return false;
                if (peek() == ',') {
                    ++p_;
                    if (!skip_blank_lines()) return false;
                    // After a comma comes another key-value, unless '}' follows, in which case the
                    // table closes with the trailing comma accepted.
                    if (peek() != '}') {
                        if (!inline_key_value(top)) return false;
                        break;
                    }
                } else if (peek() != '}') {
                    return fail_expected("`,` or `}` after a value in an inline table");
                }
                close_inline_table(node);
            }
        }
    }
}

// Dotted keys reach into tables of the current section, and the value is stored in the new entry
// when value completes.
bool Reader::key_value() {
    if (!key()) return false;
    if (peek() != '=') return fail_expected("`=` after a key");
    ++p_;
    skip_blanks();
    std::uint32_t table = table_;
    if (!dotted_parent(table, section_)) return false;
    const std::uint32_t entry = add_entry(table, keys_.back(), 0);
    return value(entry);
}

// Element tables get nodes only now, after all headers are read, so each array of tables has its
// nodes side by side even when other headers came between its elements.
void Reader::finish() {
    // Arrays of tables get their elements side by side at the end of the arena.
    for (const ArrayOfTables& aot : arrays_of_tables_) {
        const auto first = static_cast<std::uint32_t>(d_.nodes_.size());
        // The loop follows next_in_array for exactly count tables, from first_table.
        for (std::uint32_t t = aot.first_table, k = 0; k < aot.count; t = d_.tables_[t].next_in_array, ++k) table_node(t);
        d_.nodes_[aot.node].value_.ref = {first, aot.count};
    }
}

// A line is either a table header or a key-value, each followed by the end of the line.
bool Reader::line() {
    const unsigned char c = peek();
    if (c == '[') return header() && end_of_line("a table header");
    return key_value() && end_of_line("a value");
}

// Reads the whole text into the document. It returns false with error_ set on a syntax error or an
// interruption; exceeding the budget throws memory::BudgetExceeded.
bool Reader::run() {
    // Offsets and lengths are 32-bit, string lengths keep a flag in their top bit.
    static_assert(max_document_bytes == Document::pooled);
    // The size check comes before any allocation, so an oversized text costs nothing.
    if (n_ >= max_document_bytes) return fail(std::string(document_too_large_text), 0, 0);
    budget_document(&budget_);
    d_.text_ = text_;
    // Entry 0 is a placeholder, so the value 0 can mean "no entry" in lists, lookups and index
    // slots.
    d_.entries_.push_back(Entry{});
    // Table 0 is the root, Defined, with node 0 pointing at it.
    d_.tables_.push_back(Document::Table{});
    d_.tables_[0].state = Defined;
    Node root = make(NodeKind::Table, 0, 0);
    root.value_.ref = {0, 0};
    d_.nodes_.push_back(root);
    // A UTF-8 byte order mark at the start is skipped.
    if (text_.starts_with("\xEF\xBB\xBF")) p_ = 3;
    for (;;) {
        if (!skip_blank_lines()) return false;
        if (p_ >= n_) break;
        // skip_blank_lines stops at a lone CR, so one at the start of a line is reported here.
        if (s_[p_] == '\r') return fail_expected("a line feed after a carriage return");
        if (!carry_on() || !line()) return false;
    }
    finish();
    // The document outlives the budget.
    budget_document(nullptr);
    return true;
}

// Points each document buffer at the budget, or at none with nullptr, so its later growth is
// counted or not.
void Reader::budget_document(memory::MemoryBudget* budget) {
    d_.nodes_.budget_by(budget);
    d_.entries_.budget_by(budget);
    d_.tables_.budget_by(budget);
    d_.wide_.budget_by(budget);
    d_.pool_.budget_by(budget);
}

// Reports the budget's limit in MiB, truncated, and a span at the character where reading stopped.
bool Reader::too_large() {
    const std::size_t end = p_ < n_ ? p_ + std::max<std::size_t>(1, text::decode_code_point(text_, p_).length) : p_;
    return fail("document too large: reading it needs more than " + std::to_string(budget_.limit() >> 20) +
                    " MiB, the limit for a file of this size (" + std::to_string(budget_per_text_byte) +
                    " bytes per byte, plus " + std::to_string(budget_base_mib) +
                    " MiB); remove deep nesting, long dotted keys or masses of tables and keys",
                p_, end);
}

// Builds the document on a fresh budget sized from the text. The exception for an exceeded budget
// is turned into an ordinary error here, and a failed document is discarded.
std::expected<Document, LoadFailure> read_toml(std::string_view text, const platform::InterruptionCheck& interrupted) {
    // Declared first: the document's buffers are counted against it until they are handed back.
    memory::MemoryBudget budget(text.size() * budget_per_text_byte + (budget_base_mib << 20));
    Document document;
    Reader reader(text, document, budget, interrupted);
    bool read;
    try {
        // A throw can come from any budgeted buffer, of the reader or the document, at the point
        // reading had reached.
        read = reader.run();
    } catch (const memory::BudgetExceeded&) {
        read = reader.too_large();
    }
    // A failure is either the recorded ConfigError or an interruption.
    if (!read) return std::unexpected(reader.take_failure());
    return document;
}

// Overload with no interruption check, returning only the configuration error.
std::expected<Document, ConfigError> read_toml(std::string_view text) {
    return never_interrupted(read_toml(text, platform::never_stop));
}

}  // namespace quib::configuration
