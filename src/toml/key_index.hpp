// Finding a key among the entries of a table. A small table is walked; the keys of every larger
// one share one hash index, so that a table of many keys (100,000 of them in a 1 MB file) reads
// in linear time rather than quadratic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "memory/memory_budget.hpp"
#include "memory/pod_vector.hpp"
#include "toml/document_builder.hpp"

namespace quib::toml {

class KeyIndex {
public:
    KeyIndex(const DocumentBuilder& builder, memory::MemoryBudget* budget)
        : builder_(builder), budget_(budget), slots_(budget) {}

    // The entry named `name` in `table`; 0 when there is none.
    std::uint32_t find(std::uint32_t table, std::string_view name) const {
        if (builder_.entry_count(table) >= threshold) return find_indexed(table, name);
        for (std::uint32_t e = builder_.first_entry(table); e != 0; e = builder_.next_entry(e)) {
            if (builder_.name(e) == name) return e;
        }
        return 0;
    }
    // To be told of every entry added to a table.
    void added(std::uint32_t table, std::uint32_t entry) {
        if (builder_.entry_count(table) >= threshold) index(table, entry);
    }

private:
    static constexpr std::uint32_t threshold = 12;  // tables with this many entries are indexed

    struct Slot {
        std::uint32_t entry;  // 0: empty
        std::uint32_t table;
    };

    std::uint32_t find_indexed(std::uint32_t table, std::string_view name) const;
    // The table's entries all, when it has just reached the threshold; else the one entry.
    void index(std::uint32_t table, std::uint32_t entry);
    void insert(std::uint32_t table, std::uint32_t entry);
    void grow();

    const DocumentBuilder& builder_;
    memory::MemoryBudget* budget_;
    memory::PodVector<Slot> slots_;  // open addressing, at most half full
    std::size_t used_ = 0;
};

}  // namespace quib::toml
