// The hash index of large tables: one open-addressed table of (table, entry) slots for all of them,
// hashed on the table and the key's name.
#include "toml/key_index.hpp"

namespace quib::toml {
namespace {

// FNV-1a over the name, with the table index folded into the offset basis so equal names in
// different tables spread apart. The final shift mixes high bits into the low bits that the mask
// keeps.
std::uint64_t hash_of(std::uint32_t table, std::string_view name) {
    std::uint64_t h = 0xcbf29ce484222325ull ^ table;
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return h ^ (h >> 29);
}

}  // namespace

// Linear probing from the hash slot up to the first empty slot. Because insert keeps the slots at
// most half full, an empty slot always ends the loop. Slots of other tables with the same name
// hash are skipped by the table comparison.
std::uint32_t KeyIndex::find_indexed(std::uint32_t table, std::string_view name) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t h = hash_of(table, name) & mask; slots_[h].entry != 0; h = (h + 1) & mask) {
        if (slots_[h].table == table && builder_.name(slots_[h].entry) == name) return slots_[h].entry;
    }
    return 0;
}

void KeyIndex::index(std::uint32_t table, std::uint32_t entry) {
    // A count above the threshold means the table's earlier entries are already indexed. At
    // exactly the threshold, every entry, the new one included, goes in at once.
    if (builder_.entry_count(table) > threshold) {
        insert(table, entry);
        return;
    }
    for (std::uint32_t e = builder_.first_entry(table); e != 0; e = builder_.next_entry(e)) insert(table, e);
}

void KeyIndex::insert(std::uint32_t table, std::uint32_t entry) {
    // Grows before inserting, so the slots stay at most half full: with 64 slots, the 33rd insert
    // grows them to 128.
    if ((used_ + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t h = hash_of(table, builder_.name(entry)) & mask;
    while (slots_[h].entry != 0) h = (h + 1) & mask;
    slots_[h] = Slot{entry, table};
    ++used_;
}

void KeyIndex::grow() {
    memory::PodVector<Slot> old = std::move(slots_);
    slots_ = memory::PodVector<Slot>(budget_);
    // Sizes start at 64 and double, so they stay powers of two and `size - 1` works as a mask.
    // Every entry must be rehashed because its slot depends on the mask.
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{0, 0});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.entry == 0) continue;
        std::size_t h = hash_of(slot.table, builder_.name(slot.entry)) & mask;
        while (slots_[h].entry != 0) h = (h + 1) & mask;
        slots_[h] = slot;
    }
}

}  // namespace quib::toml
