// Which keys a header, a dotted key or an inline table may define or add to, and the tables they
// make on the way. Every refusal is of a key already taken, reported as "duplicate key" at the span
// these functions give back, with where what the key names was defined first and, found only then,
// the names of the keys that lead to it.
//
// Each table has a state and a section. A section is what one header or one inline table writes:
// the lines after a header, up to the next one, are its section.
//   Implicit  made as the parent of a header's table ([a.b.c] makes a and a.b). A header may still
//             define it, once; a dotted key may reach into it, which makes it Dotted in that key's section.
//   Defined   the root, a table named by a header, an element of an array of tables. No header
//             may name it again, and no dotted key may reach into it.
//   Dotted    made by a dotted key (a.b.c = 1 makes a and a.b). More dotted keys of the same section
//             may add to it; no header may define it, and no other section's dotted keys reach into it.
//   Inline    an inline table: complete once written; nothing reaches into it.
// The rules:
//   - key = value, in a section or an inline table: each segment but the last names a Dotted table of
//     the same section or an Implicit one, or is new and makes a Dotted table; the last segment is new.
//   - [a.b.c]: each segment but the last names a table that is not Inline (walked into), or an array
//     of tables (its last element is walked into), or is new and makes an Implicit table; the last
//     segment is new, or names an Implicit table, which it defines.
//   - [[a.b.c]]: the same walk; the last segment is new (a new array of tables) or names an array
//     of tables, which gets one more element.
// What a refused key names was defined first (Refusal::first) at: the header of a table that a
// header defined; the key segment that made a table as the parent of a header's table or by a
// dotted key (a header that defines the table later takes its place); the first [[...]] header of an
// array of tables; for a value or an inline table, its key segment as written.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "memory/memory_budget.hpp"
#include "memory/pod_vector.hpp"
#include "toml/document_builder.hpp"
#include "toml/key_index.hpp"
#include "toml/parse_error.hpp"

namespace quib::toml {

class TableRules {
public:
    // The root table (record 0 of `builder`) is the current one, Defined.
    TableRules(DocumentBuilder& builder, memory::MemoryBudget* budget);

    // A key refused because what it names is taken.
    struct Refusal {
        Span span;            // as reported: the key as written, or a header's opening bracket
        Span first;           // where what the key names was defined first
        std::uint32_t table;  // the table whose path the key's segments continue (the root for a header)
        std::uint32_t depth;  // the segments up to the refused one, which is the key's segment depth - 1
    };

    // A header, its segments written from `open` (its first bracket) to `close` (after its last):
    // its table becomes the one that key-value lines go to.
    std::expected<void, Refusal> header(std::span<const Key> keys, bool array_of_tables, std::uint32_t open,
                                        std::uint32_t close);
    // The entry for the value of a key-value line, in the current header's table; its value is set later.
    std::expected<std::uint32_t, Refusal> key_value(std::span<const Key> keys) { return dotted(table_, section_, keys); }

    struct InlineTable {
        std::uint32_t table;
        std::uint32_t section;
    };
    // An inline table opened at `begin`, with a section of its own.
    InlineTable open_inline_table(std::uint32_t begin);
    // The entry for the value of a key of an inline table; its value is set later.
    std::expected<std::uint32_t, Refusal> inline_key_value(const InlineTable& table, std::span<const Key> keys) {
        return dotted(table.table, table.section, keys);
    }

    // An inline table still being read, and the entry whose value holds it (directly or inside
    // arrays): the one link to its parent while it has no node.
    struct OpenTable {
        std::uint32_t table;
        std::uint32_t entry;
    };
    // The decoded names of the keys from the root to the key refused, whose segments are `keys`;
    // `open` lists the inline tables being read, outermost first. Tables do not know their
    // parents: this walks the tables from the refused key's down to the root, each once.
    std::vector<std::string> refused_keys(const Refusal& refusal, std::span<const Key> keys,
                                          std::span<const OpenTable> open) const;

    // After the last line: every array of tables gets its elements side by side in the arena.
    void finish();

private:
    enum State : std::uint8_t { Implicit, Defined, Dotted, Inline };
    // What the rules know of a table besides its entries; record i is the builder's table i.
    struct Record {
        std::uint32_t section;
        std::uint32_t next_in_array;  // next table of the same array of tables
        std::uint32_t begin, end;     // its header, or the key that made it
        State state;
    };
    // An array of tables while it grows: its node in the arena holds {its index here, no_index}
    // until finish() gives it its elements.
    struct ArrayOfTables {
        std::uint32_t node;
        std::uint32_t first_table, last_table, count;
    };
    static constexpr std::uint32_t no_index = 0xFFFFFFFF;

    std::uint32_t new_table(State state, std::uint32_t section, std::uint32_t begin, std::uint32_t end);
    // A table node for the table, pushed to the arena.
    std::uint32_t table_node(std::uint32_t table);
    std::uint32_t add_entry(std::uint32_t table, const Key& key, std::uint32_t value) {
        const std::uint32_t entry = builder_.add_entry(table, key, value);
        index_.added(table, entry);
        return entry;
    }
    std::uint32_t find(std::uint32_t table, const Key& key) const { return index_.find(table, builder_.text(key.name)); }
    bool is_array_of_tables(const Node& node) const {
        return node.kind() == NodeKind::Array && DocumentBuilder::count_of(node) == no_index;
    }
    std::expected<std::uint32_t, Refusal> dotted(std::uint32_t table, std::uint32_t section, std::span<const Key> keys);
    std::expected<std::uint32_t, Refusal> header_parent(std::span<const Key> keys, Span duplicate);
    // The refusal of a key reported at `span`, whose segment depth - 1, walked from `table`, names
    // what entry `taken` holds.
    Refusal refused(Span span, std::uint32_t taken, std::uint32_t table, std::size_t depth) const;
    // Whether `value` is table `table`, or an array of tables that has it as an element.
    bool holds(const Node& value, std::uint32_t table) const;

    DocumentBuilder& builder_;
    KeyIndex index_;
    memory::PodVector<Record> records_;
    memory::PodVector<ArrayOfTables> arrays_of_tables_;
    std::uint32_t table_ = 0;    // the table that key-value lines go to
    std::uint32_t section_ = 0;  // the current header's section
    std::uint32_t sections_ = 0;
};

}  // namespace quib::toml
