// inspect_configuration: one parse, mapped as the loader maps it, then one walk over the same
// tree for the keys that loading passes over and the places of the input paths.
#include "configuration/inspection.hpp"

#include <algorithm>
#include <map>
#include <type_traits>

#include "configuration/loader.hpp"

namespace quib::configuration {
namespace {

using toml::Document;
using toml::Entry;
using toml::Node;
using toml::NodeKind;

// The keys of a section: in declared order, which reports list, and in the order of the section's
// array form. A union's tag comes first in both, before the keys of the variant it holds.
struct SectionKeys {
    std::shared_ptr<const std::vector<std::string>> known;
    std::vector<std::string> in_array;
};

template <IsRecord Record>
SectionKeys keys_of(std::string_view tag = {}) {
    SectionKeys keys;
    std::vector<std::string> known;
    if (!tag.empty()) {
        known.emplace_back(tag);
        keys.in_array.emplace_back(tag);
    }
    for_each_field<Record>([&](const auto& field) { known.emplace_back(field.key); });
    keys.known = std::make_shared<const std::vector<std::string>>(std::move(known));
    for_each_field_in_array_order<Record>([&](const auto& field) { keys.in_array.emplace_back(field.key); });
    return keys;
}

template <IsRecord Record>
SectionKeys section_keys(const Record&) {
    return keys_of<Record>();
}
template <IsUnion Union>
SectionKeys section_keys(const Union& held) {
    return visit_variant(held, [](const auto& record, const auto&) {
        return keys_of<std::remove_cvref_t<decltype(record)>>(Union::Info::tag);
    });
}
template <class Member>
SectionKeys section_keys(const std::optional<Member>& member) {
    return member ? section_keys(*member) : section_keys(Member{});
}

std::shared_ptr<const std::vector<std::string>> root_keys() {
    std::vector<std::string> keys;
    for_each_field<Configuration>([&](const auto& field) { keys.emplace_back(field.key); });
    return std::make_shared<const std::vector<std::string>>(std::move(keys));
}

// The value written for each known key of each section, by section and key.
using GivenValues = std::map<std::string, std::map<std::string, const Node*, std::less<>>, std::less<>>;

class Walk {
public:
    Walk(const Document& document, Inspection& out) : d_(document), out_(out) {}

    void root(const Node& root) {
        const auto known = root_keys();
        for (const Entry& entry : d_.entries(root)) {
            const std::string_view key = d_.key(entry);
            bool defined = false;
            for_each_field<Configuration>([&](const auto& field) {
                if (field.key != key) return;
                defined = true;
                section(std::string(field.key), d_.value(entry), section_keys(out_.configuration.*field.member));
            });
            if (!defined) unknown({std::string(key)}, entry, known);
        }
    }

    const GivenValues& given() const { return given_; }

private:
    // A table's keys by name; an array's elements by position, as the loader takes them.
    void section(const std::string& name, const Node& value, const SectionKeys& keys) {
        auto& given = given_[name];
        if (value.kind() == NodeKind::Table) {
            for (const Entry& entry : d_.entries(value)) {
                const std::string_view key = d_.key(entry);
                if (std::ranges::find(*keys.known, key) != keys.known->end()) {
                    given.emplace(std::string(key), &d_.value(entry));
                    written(name, key, d_.value(entry));
                } else {
                    unknown({name, std::string(key)}, entry, keys.known);
                }
            }
        } else if (value.kind() == NodeKind::Array) {
            const auto elements = d_.elements(value);
            for (std::size_t i = 0; i < std::min(elements.size(), keys.in_array.size()); ++i) {
                given.emplace(keys.in_array[i], &elements[i]);
                written(name, keys.in_array[i], elements[i]);
            }
        }
    }

    void written(const std::string& section, std::string_view key, const Node& value) {
        out_.written.push_back(WrittenValue{{section, std::string(key)}, value.span()});
    }

    void unknown(std::vector<std::string> keys, const Entry& entry,
                 const std::shared_ptr<const std::vector<std::string>>& known) {
        out_.unknown_keys.push_back(UnknownKey{std::move(keys), entry.key_span(), known});
    }

    const Document& d_;
    Inspection& out_;
    GivenValues given_;
};

class InputPaths {
public:
    InputPaths(const Document& document, const GivenValues& given, Inspection& out)
        : d_(document), given_(given), out_(out) {}

    // The input paths of every section, in declared order, each field's as its row marks it.
    void collect() {
        for_each_field<Configuration>([&](const auto& section) {
            collect_section(std::string(section.key), out_.configuration.*section.member);
        });
    }

private:
    template <IsRecord Record>
    void collect_section(const std::string& section, const Record& record) {
        for_each_field<Record>([&](const auto& field) {
            if (field.is_input_path) add(section, std::string(field.key), field.argument.arrays_from_file(), record.*field.member);
        });
    }
    template <IsUnion Union>
    void collect_section(const std::string& section, const Union& held) {
        visit_variant(held, [&](const auto& record, const auto&) { collect_section(section, record); });
    }
    template <class Member>
    void collect_section(const std::string& section, const std::optional<Member>& member) {
        if (member) collect_section(section, *member);
    }

    void add(const std::string& section, const std::string& key, bool arrays, const std::string& path) {
        out_.input_paths.push_back(InputPath{{section, key}, path, span_of(value_of(section, key)), arrays});
    }
    // One path per text, each at its element of the list as written.
    void add(const std::string& section, const std::string& key, bool arrays, const TextList& paths) {
        const Node* written = value_of(section, key);
        const auto elements = written && written->kind() == NodeKind::Array ? d_.elements(*written) : std::span<const Node>();
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const Node* element = i < elements.size() ? &elements[i] : nullptr;
            out_.input_paths.push_back(InputPath{{section, key}, std::string(paths[i]), span_of(element), arrays});
        }
    }
    template <class Value>
    void add(const std::string& section, const std::string& key, bool arrays, const std::optional<Value>& paths) {
        if (paths) add(section, key, arrays, *paths);
    }
    // A field of any other type is never an input path: the table's check refuses the mark on it.
    template <class Value>
    void add(const std::string&, const std::string&, bool, const Value&) {}

    const Node* value_of(const std::string& section, const std::string& key) const {
        const auto keys = given_.find(section);
        if (keys == given_.end()) return nullptr;
        const auto value = keys->second.find(key);
        return value == keys->second.end() ? nullptr : value->second;
    }

    static std::optional<ByteSpan> span_of(const Node* value) {
        if (!value) return std::nullopt;
        return value->span();
    }

    const Document& d_;
    const GivenValues& given_;
    Inspection& out_;
};

}  // namespace

std::expected<Inspection, ConfigError> inspect_configuration(std::string_view text) {
    return platform::never_interrupted(inspect_configuration(text, platform::never_stop));
}

namespace {

// The unknown keys and input paths of a document already mapped into `inspection`.
void look_over(const Document& document, Inspection& inspection) {
    Walk walk(document, inspection);
    walk.root(document.root());
    InputPaths(document, walk.given(), inspection).collect();
    std::ranges::sort(inspection.unknown_keys, {}, [](const UnknownKey& key) { return key.span.start; });
}

}  // namespace

std::expected<Inspection, LoadFailure> inspect_configuration(std::string_view text, const platform::InterruptionCheck& interrupted) {
    auto document = read_document(text, interrupted);
    if (!document) return std::unexpected(std::move(document.error()));
    auto loaded = configuration_from(*document, text, interrupted);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    Inspection inspection{std::move(*loaded), {}, {}, {}, {}};
    look_over(*document, inspection);
    return inspection;
}

std::expected<Inspection, LoadFailure> inspect_all_of_configuration(std::string_view text,
                                                                    const platform::InterruptionCheck& interrupted) {
    auto document = read_document(text, interrupted);
    if (!document) return std::unexpected(std::move(document.error()));
    std::vector<ConfigError> errors;
    auto loaded = configuration_from(*document, text, interrupted, errors);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    Inspection inspection{std::move(*loaded), std::move(errors), {}, {}, {}};
    look_over(*document, inspection);
    return inspection;
}

}  // namespace quib::configuration
