// The table rules at work: walking a key's segments, making the tables that are missing, and
// refusing a key already taken (see table_rules.hpp for the rules).
#include "toml/table_rules.hpp"

#include <algorithm>

namespace quib::toml {

TableRules::TableRules(DocumentBuilder& builder, memory::MemoryBudget* budget)
    : builder_(builder), index_(builder, budget), records_(budget), arrays_of_tables_(budget) {
    records_.push_back(Record{0, 0, 0, 0, Defined});
}

std::uint32_t TableRules::new_table(State state, std::uint32_t section, std::uint32_t begin, std::uint32_t end) {
    records_.push_back(Record{section, 0, begin, end, state});
    return builder_.add_table();
}

std::uint32_t TableRules::table_node(std::uint32_t table) {
    const Record& r = records_[table];
    return builder_.push(DocumentBuilder::table(r.begin, r.end, table));
}

TableRules::InlineTable TableRules::open_inline_table(std::uint32_t begin) {
    const std::uint32_t section = ++sections_;
    return {new_table(Inline, section, begin, begin + 1), section};
}

// Walks the dotted key's segments but the last from `table`, making the tables that are missing,
// and adds the last.
std::expected<std::uint32_t, TableRules::Refusal> TableRules::dotted(std::uint32_t table, std::uint32_t section,
                                                                     std::span<const Key> keys) {
    const std::uint32_t start = table;
    for (std::size_t k = 0; k + 1 < keys.size(); ++k) {
        const Key& key = keys[k];
        const std::uint32_t e = find(table, key);
        if (e == 0) {
            const std::uint32_t t = new_table(Dotted, section, key.begin, key.end);
            add_entry(table, key, table_node(t));
            table = t;
            continue;
        }
        const Node& value = builder_.nodes()[builder_.value(e)];
        if (value.kind() != NodeKind::Table) return std::unexpected(refused({key.begin, key.end}, e, start, k + 1));
        table = DocumentBuilder::table_of(value);
        Record& r = records_[table];
        if (r.state == Implicit) {
            r.state = Dotted;
            r.section = section;
        } else if (r.state != Dotted || r.section != section) {
            return std::unexpected(refused({key.begin, key.end}, e, start, k + 1));
        }
    }
    const Key& last = keys.back();
    if (const std::uint32_t e = find(table, last); e != 0) {
        return std::unexpected(refused({keys.front().begin, last.end}, e, start, keys.size()));
    }
    return add_entry(table, last, 0);
}

// Walks a header's segments but the last from the root, making the tables that are missing: the
// table the last segment goes to.
std::expected<std::uint32_t, TableRules::Refusal> TableRules::header_parent(std::span<const Key> keys, Span duplicate) {
    std::uint32_t table = 0;
    for (std::size_t k = 0; k + 1 < keys.size(); ++k) {
        const Key& key = keys[k];
        const std::uint32_t e = find(table, key);
        if (e == 0) {
            const std::uint32_t t = new_table(Implicit, 0, key.begin, key.end);
            add_entry(table, key, table_node(t));
            table = t;
            continue;
        }
        const Node& value = builder_.nodes()[builder_.value(e)];
        if (value.kind() == NodeKind::Table && records_[DocumentBuilder::table_of(value)].state != Inline) {
            table = DocumentBuilder::table_of(value);
        } else if (is_array_of_tables(value)) {
            table = arrays_of_tables_[DocumentBuilder::first_of(value)].last_table;
        } else {
            return std::unexpected(refused(duplicate, e, 0, k + 1));
        }
    }
    return table;
}

std::expected<void, TableRules::Refusal> TableRules::header(std::span<const Key> keys, bool array_of_tables,
                                                            std::uint32_t open, std::uint32_t close) {
    // A header that names a key already taken is reported at its opening bracket.
    const Span duplicate{open, open + 1};
    const auto parent = header_parent(keys, duplicate);
    if (!parent) return std::unexpected(parent.error());
    section_ = ++sections_;
    const Key& last = keys.back();
    const std::uint32_t e = find(*parent, last);
    if (!array_of_tables) {
        if (e == 0) {
            table_ = new_table(Defined, section_, open, close);
            add_entry(*parent, last, table_node(table_));
            return {};
        }
        Node& value = builder_.nodes()[builder_.value(e)];
        if (value.kind() != NodeKind::Table || records_[DocumentBuilder::table_of(value)].state != Implicit) {
            return std::unexpected(refused(duplicate, e, 0, keys.size()));
        }
        table_ = DocumentBuilder::table_of(value);
        Record& r = records_[table_];
        r.state = Defined;
        r.begin = open;
        r.end = close;
        value = DocumentBuilder::table(open, close, table_);
        return {};
    }
    table_ = new_table(Defined, section_, open, close);
    if (e == 0) {
        const std::uint32_t node =
            builder_.push(DocumentBuilder::array(open, close, static_cast<std::uint32_t>(arrays_of_tables_.size()), no_index));
        arrays_of_tables_.push_back({node, table_, table_, 1});
        add_entry(*parent, last, node);
        return {};
    }
    const Node& value = builder_.nodes()[builder_.value(e)];
    if (!is_array_of_tables(value)) return std::unexpected(refused(duplicate, e, 0, keys.size()));
    ArrayOfTables& aot = arrays_of_tables_[DocumentBuilder::first_of(value)];
    records_[aot.last_table].next_in_array = table_;
    aot.last_table = table_;
    ++aot.count;
    return {};
}

TableRules::Refusal TableRules::refused(Span span, std::uint32_t taken, std::uint32_t table, std::size_t depth) const {
    Refusal refusal{span, builder_.key_span(taken), table, static_cast<std::uint32_t>(depth)};
    const Node& value = builder_.nodes()[builder_.value(taken)];
    if (value.kind() == NodeKind::Table) {
        // An inline table's record holds only its brace: its key stands for it.
        const Record& r = records_[DocumentBuilder::table_of(value)];
        if (r.state != Inline) refusal.first = {r.begin, r.end};
    } else if (is_array_of_tables(value)) {
        refusal.first = value.span();  // its first header
    }
    return refusal;
}

bool TableRules::holds(const Node& value, std::uint32_t table) const {
    if (value.kind() == NodeKind::Table) return DocumentBuilder::table_of(value) == table;
    if (!is_array_of_tables(value)) return false;
    const ArrayOfTables& aot = arrays_of_tables_[DocumentBuilder::first_of(value)];
    for (std::uint32_t t = aot.first_table, k = 0; k < aot.count; t = records_[t].next_in_array, ++k) {
        if (t == table) return true;
    }
    return false;
}

std::vector<std::string> TableRules::refused_keys(const Refusal& refusal, std::span<const Key> keys,
                                                  std::span<const OpenTable> open) const {
    std::vector<std::string> names;  // from the refused key up, reversed at the end
    for (std::size_t k = refusal.depth; k-- > 0;) names.emplace_back(builder_.text(keys[k].name));
    // A table is made after its parent: the parent's index is lower. So the entry that holds a
    // table is found among the tables below it, and the next one up below that, each table's
    // entries walked once in all. An inline table being read is held by the entry `open` gives.
    std::size_t next_open = open.size();
    std::uint32_t table = refusal.table;
    while (table != 0) {
        std::uint32_t link = 0;  // the entry that holds `table`, when known before the walk
        if (next_open > 0 && open[next_open - 1].table == table) link = open[--next_open].entry;
        std::uint32_t holder = 0, parent = table;
        while (holder == 0 && parent-- > 0) {
            for (std::uint32_t e = builder_.first_entry(parent); e != 0; e = builder_.next_entry(e)) {
                if (link != 0 ? e == link : holds(builder_.nodes()[builder_.value(e)], table)) {
                    holder = e;
                    break;
                }
            }
        }
        if (holder == 0) break;  // not reached: every table but the root is held by an entry
        names.emplace_back(builder_.name(holder));
        table = parent;
    }
    std::ranges::reverse(names);
    return names;
}

void TableRules::finish() {
    for (const ArrayOfTables& aot : arrays_of_tables_) {
        const auto first = static_cast<std::uint32_t>(builder_.nodes().size());
        for (std::uint32_t t = aot.first_table, k = 0; k < aot.count; t = records_[t].next_in_array, ++k) table_node(t);
        Node& node = builder_.nodes()[aot.node];
        node = DocumentBuilder::array(node.span().start, node.span().end, first, aot.count);
    }
}

}  // namespace quib::toml
