// The one way a Document is made. The reader fills a DocumentBuilder, which keeps the document's
// representation (node payloads, entry lists, where strings are stored) to itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "memory/memory_budget.hpp"
#include "memory/pod_vector.hpp"
#include "toml/document.hpp"

namespace quib::toml {

// The text of a string or a key: a stretch of the document's text, or of the pool of decoded text
// when it had escapes (or a CR LF read as LF).
struct StoredText {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;  // top bit: in the pool
};

// One segment of a key as read: where it is written, and its name.
struct Key {
    std::uint32_t begin = 0, end = 0;
    StoredText name;
};

class DocumentBuilder {
public:
    // Set in the length of a StoredText that is in the pool.
    static constexpr std::uint32_t pooled = Document::pooled;

    // A document of `text` (which it borrows) holding only its root table, record 0.
    explicit DocumentBuilder(std::string_view text);

    // Counts the document's buffers against `budget` from now on (nullptr: against none).
    void budget_by(memory::MemoryBudget* budget);
    // The document made; the builder is left empty.
    Document take() { return std::move(d_); }

    // --- nodes: made here, then kept in the arena (or elsewhere until the array they belong to closes)
    static Node node(NodeKind kind, std::size_t begin, std::size_t end) noexcept {  // date-times: no payload
        Node node;
        node.begin_ = static_cast<std::uint32_t>(begin);
        const std::size_t length = end - begin;
        node.packed_ = (static_cast<std::uint32_t>(kind) << Node::length_bits) |
                       static_cast<std::uint32_t>(length < Node::max_length ? length : Node::max_length);
        return node;
    }
    static Node integer(std::size_t begin, std::size_t end, std::int64_t value) noexcept {
        Node n = node(NodeKind::Integer, begin, end);
        n.value_.integer = value;
        return n;
    }
    static Node unsigned_integer(std::size_t begin, std::size_t end, std::uint64_t value) noexcept {
        Node n = node(NodeKind::Unsigned, begin, end);
        n.value_.unsigned_integer = value;
        return n;
    }
    static Node floating(std::size_t begin, std::size_t end, double value) noexcept {
        Node n = node(NodeKind::Float, begin, end);
        n.value_.floating = value;
        return n;
    }
    static Node boolean(std::size_t begin, std::size_t end, bool value) noexcept {
        Node n = node(NodeKind::Boolean, begin, end);
        n.value_.integer = value;
        return n;
    }
    static Node string(std::size_t begin, std::size_t end, StoredText text) noexcept {
        Node n = node(NodeKind::String, begin, end);
        n.value_.ref = {text.offset, text.length};
        return n;
    }
    static Node table(std::size_t begin, std::size_t end, std::uint32_t table) noexcept {
        Node n = node(NodeKind::Table, begin, end);
        n.value_.ref = {table, 0};
        return n;
    }
    // An array whose elements are nodes()[first, first + count).
    static Node array(std::size_t begin, std::size_t end, std::uint32_t first, std::uint32_t count) noexcept {
        Node n = node(NodeKind::Array, begin, end);
        n.value_.ref = {first, count};
        return n;
    }
    Node wide_integer(std::size_t begin, std::size_t end, const WideInteger& value) {
        Node n = node(NodeKind::WideInteger, begin, end);
        n.value_.ref = {static_cast<std::uint32_t>(d_.wide_.size()), 0};
        d_.wide_.push_back(value);
        return n;
    }
    // What array() and table() were given.
    static std::uint32_t table_of(const Node& table) noexcept { return table.value_.ref.first; }
    static std::uint32_t first_of(const Node& array) noexcept { return array.value_.ref.first; }
    static std::uint32_t count_of(const Node& array) noexcept { return array.value_.ref.count; }

    // The arena of nodes: node 0 is the root, and each array's elements lie side by side.
    memory::PodVector<Node>& nodes() noexcept { return d_.nodes_; }
    std::uint32_t push(const Node& node) {
        d_.nodes_.push_back(node);
        return static_cast<std::uint32_t>(d_.nodes_.size() - 1);
    }

    // --- stored text
    memory::PodVector<char>& pool() noexcept { return d_.pool_; }
    std::string_view text(StoredText stored) const noexcept { return d_.stored(stored.offset, stored.length); }

    // --- tables and their entries, in the order they were added
    std::uint32_t add_table() {
        d_.tables_.push_back(Document::Table{});
        return static_cast<std::uint32_t>(d_.tables_.size() - 1);
    }
    // Adds the key's last segment to `table`, naming node `value` (which may be set later).
    std::uint32_t add_entry(std::uint32_t table, const Key& key, std::uint32_t value) {
        Entry entry;
        entry.key_begin = key.begin;
        entry.key_end = key.end;
        entry.name_offset = key.name.offset;
        entry.name_length = key.name.length;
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
        return index;
    }
    void set_value(std::uint32_t entry, std::uint32_t node) noexcept { d_.entries_[entry].value = node; }
    std::uint32_t value(std::uint32_t entry) const noexcept { return d_.entries_[entry].value; }
    std::string_view name(std::uint32_t entry) const noexcept { return d_.key(d_.entries_[entry]); }
    Span key_span(std::uint32_t entry) const noexcept { return d_.entries_[entry].key_span(); }
    std::uint32_t entry_count(std::uint32_t table) const noexcept { return d_.tables_[table].count; }
    // The first entry of a table and the one after an entry; 0 after the last.
    std::uint32_t first_entry(std::uint32_t table) const noexcept { return d_.tables_[table].first_entry; }
    std::uint32_t next_entry(std::uint32_t entry) const noexcept { return d_.entries_[entry].next; }

private:
    Document d_;
};

}  // namespace quib::toml
