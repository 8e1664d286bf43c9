// A TOML document as the reader leaves it: a compact tree of tables, arrays and scalars with the
// byte span of every key and value, read through the Document that holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "memory/pod_vector.hpp"
#include "toml/parse_error.hpp"

namespace quib::toml {

enum class NodeKind : std::uint8_t {
    Table,
    Array,
    String,
    Integer,          // fits a signed 64-bit integer
    Unsigned,         // from 2^63 to 2^64 - 1
    WideInteger,      // beyond 64 bits, within 128 bits
    Float,
    Boolean,
    OffsetDateTime,
    LocalDateTime,
    LocalDate,
    LocalTime,
};

// An integer literal that needs more than 64 bits: sign and magnitude.
struct WideInteger {
    bool negative = false;
    unsigned __int128 magnitude = 0;
};

// One value of the tree: 16 bytes, its payload read through the Document that holds it.
class Node {
public:
    NodeKind kind() const noexcept { return static_cast<NodeKind>(packed_ >> length_bits); }
    // The value's text in the file. Very long values (over 256 MiB) have their end clipped.
    Span span() const noexcept { return {begin_, std::size_t{begin_} + (packed_ & max_length)}; }

private:
    friend class Document;
    friend class DocumentBuilder;
    static constexpr unsigned length_bits = 28;
    static constexpr std::uint32_t max_length = (std::uint32_t{1} << length_bits) - 1;

    std::uint32_t begin_ = 0;
    std::uint32_t packed_ = 0;  // kind in the top 4 bits, span length below
    union {
        std::int64_t integer;
        std::uint64_t unsigned_integer;
        double floating;
        struct {
            std::uint32_t first;  // table: its table record; array: first element; string: offset
            std::uint32_t count;  // array: element count; string: length (top bit: in the pool)
        } ref;
    } value_{};
};
static_assert(sizeof(Node) == 16);

// A key of a table and the value it names.
struct Entry {
    Span key_span() const noexcept { return {key_begin, key_end}; }

    std::uint32_t key_begin = 0, key_end = 0;  // the key as written (one segment of a dotted key)
    std::uint32_t name_offset = 0, name_length = 0;  // top bit of the length: the name is in the pool
    std::uint32_t value = 0;                    // node index
    std::uint32_t next = 0;                     // next entry of the same table, 0 at the end
};

// A parsed document. It borrows the text it was read from: keep that alive as long as this.
class Document {
public:
    const Node& root() const noexcept { return nodes_[0]; }

    std::string_view string(const Node& node) const noexcept { return stored(node.value_.ref.first, node.value_.ref.count); }
    std::int64_t integer(const Node& node) const noexcept { return node.value_.integer; }
    std::uint64_t unsigned_integer(const Node& node) const noexcept { return node.value_.unsigned_integer; }
    const WideInteger& wide_integer(const Node& node) const noexcept { return wide_[node.value_.ref.first]; }
    double floating(const Node& node) const noexcept { return node.value_.floating; }
    bool boolean(const Node& node) const noexcept { return node.value_.integer != 0; }
    // Any integer in decimal.
    std::string integer_text(const Node& node) const;
    // The text of the value as written (date-times keep their literal form).
    std::string_view literal(const Node& node) const noexcept { return text_.substr(node.begin_, node.span().end - node.begin_); }

    std::span<const Node> elements(const Node& array) const noexcept {
        return {nodes_.data() + array.value_.ref.first, array.value_.ref.count};
    }

    // The entries of a table in document order.
    class Entries {
    public:
        class iterator {
        public:
            using value_type = Entry;
            using difference_type = std::ptrdiff_t;
            iterator() = default;
            const Entry& operator*() const noexcept { return (*entries_)[index_]; }
            const Entry* operator->() const noexcept { return &(*entries_)[index_]; }
            iterator& operator++() noexcept {
                index_ = (*entries_)[index_].next;
                return *this;
            }
            iterator operator++(int) noexcept {
                iterator before = *this;
                ++*this;
                return before;
            }
            bool operator==(const iterator& other) const noexcept { return index_ == other.index_; }

        private:
            friend class Entries;
            iterator(const memory::PodVector<Entry>* entries, std::uint32_t index) : entries_(entries), index_(index) {}
            const memory::PodVector<Entry>* entries_ = nullptr;
            std::uint32_t index_ = 0;
        };
        iterator begin() const noexcept { return {entries_, first_}; }
        iterator end() const noexcept { return {entries_, 0}; }

    private:
        friend class Document;
        Entries(const memory::PodVector<Entry>* entries, std::uint32_t first) : entries_(entries), first_(first) {}
        const memory::PodVector<Entry>* entries_;
        std::uint32_t first_;
    };
    Entries entries(const Node& table) const noexcept { return {&entries_, tables_[table.value_.ref.first].first_entry}; }

    std::string_view key(const Entry& entry) const noexcept { return stored(entry.name_offset, entry.name_length); }
    const Node& value(const Entry& entry) const noexcept { return nodes_[entry.value]; }
    // The entry named `name` in `table`, or null.
    const Entry* find(const Node& table, std::string_view name) const noexcept;

private:
    friend class DocumentBuilder;
    static constexpr std::uint32_t pooled = std::uint32_t{1} << 31;

    struct Table {
        std::uint32_t first_entry = 0, last_entry = 0;
        std::uint32_t count = 0;
    };

    std::string_view stored(std::uint32_t offset, std::uint32_t length) const noexcept {
        return (length & pooled) ? std::string_view(pool_.data(), pool_.size()).substr(offset, length & ~pooled)
                                 : text_.substr(offset, length);
    }

    std::string_view text_;
    memory::PodVector<Node> nodes_;
    memory::PodVector<Entry> entries_;  // entry 0 is unused: index 0 ends a list
    memory::PodVector<Table> tables_;
    memory::PodVector<WideInteger> wide_;
    memory::PodVector<char> pool_;  // strings and keys that had escapes, decoded
};

}  // namespace quib::toml
