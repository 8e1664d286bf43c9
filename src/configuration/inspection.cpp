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

// The record whose keys a section holds, and the key that selects a union's variant.
template <class Member>
struct SectionOf {
    using Record = Member;
    static constexpr std::string_view tag{};
};
template <class Member>
struct SectionOf<std::optional<Member>> : SectionOf<Member> {};
template <>
struct SectionOf<LoadConfig> {
    using Record = OnnxLoadConfig;
    static constexpr std::string_view tag = "model_type";
};

template <class Member>
std::vector<std::string> section_keys() {
    std::vector<std::string> keys;
    if (!SectionOf<Member>::tag.empty()) keys.emplace_back(SectionOf<Member>::tag);
    for_each_field<typename SectionOf<Member>::Record>([&](const auto& field) { keys.emplace_back(field.key); });
    return keys;
}

std::vector<std::string> root_keys() {
    std::vector<std::string> keys;
    for_each_field<Configuration>([&](const auto& field) { keys.emplace_back(field.key); });
    return keys;
}

// The key under which a record holds `member`.
template <IsRecord Record, class Value>
std::string key_of(Value Record::*member) {
    std::string key;
    for_each_field<Record>([&](const auto& field) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field.member)>, Value Record::*>) {
            if (field.member == member) key = field.key;
        }
    });
    return key;
}

// The value written for each known key of each section, by section and key.
using GivenValues = std::map<std::string, std::map<std::string, const Node*, std::less<>>, std::less<>>;

class Walk {
public:
    Walk(const Document& document, Inspection& out) : d_(document), out_(out) {}

    void root(const Node& root) {
        const std::vector<std::string> known = root_keys();
        for (const Entry& entry : d_.entries(root)) {
            const std::string_view key = d_.key(entry);
            bool defined = false;
            for_each_field<Configuration>([&](const auto& field) {
                if (field.key != key) return;
                defined = true;
                using Member = std::remove_cvref_t<decltype(std::declval<Configuration>().*field.member)>;
                section(std::string(field.key), d_.value(entry), section_keys<Member>());
            });
            if (!defined) unknown({std::string(key)}, entry, known);
        }
    }

    const GivenValues& given() const { return given_; }

private:
    // A table's keys by name; an array's elements by position, as the loader takes them.
    void section(const std::string& name, const Node& value, const std::vector<std::string>& known) {
        auto& given = given_[name];
        if (value.kind() == NodeKind::Table) {
            for (const Entry& entry : d_.entries(value)) {
                const std::string_view key = d_.key(entry);
                if (std::ranges::find(known, key) != known.end()) {
                    given.emplace(std::string(key), &d_.value(entry));
                } else {
                    unknown({name, std::string(key)}, entry, known);
                }
            }
        } else if (value.kind() == NodeKind::Array) {
            const auto elements = d_.elements(value);
            for (std::size_t i = 0; i < std::min(elements.size(), known.size()); ++i) given.emplace(known[i], &elements[i]);
        }
    }

    void unknown(std::vector<std::string> keys, const Entry& entry, const std::vector<std::string>& known) {
        out_.unknown_keys.push_back(UnknownKey{std::move(keys), byte_span(entry.key_span()), known});
    }

    const Document& d_;
    Inspection& out_;
    GivenValues given_;
};

class InputPaths {
public:
    InputPaths(const Document& document, const GivenValues& given, Inspection& out)
        : d_(document), given_(given), out_(out) {}

    void collect() {
        const Configuration& c = out_.configuration;
        const std::string load = key_of(&Configuration::load);
        add(load, key_of(&OnnxLoadConfig::model), c.load.onnx().model);
        add(load, key_of(&OnnxLoadConfig::input_initial_val_file), c.load.onnx().input_initial_val_file);
        add(key_of(&Configuration::build), key_of(&BuildConfig::dataset), c.build.dataset);
        if (c.accuracy_analysis) {
            const std::string section = key_of(&Configuration::accuracy_analysis);
            const std::string key = key_of(&AccuracyAnalysisConfig::inputs);
            const Node* written = value_of(section, key);
            const auto elements = written && written->kind() == NodeKind::Array ? d_.elements(*written) : std::span<const Node>();
            const auto& inputs = c.accuracy_analysis->inputs;
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                const Node* element = i < elements.size() ? &elements[i] : nullptr;
                out_.input_paths.push_back(InputPath{{section, key}, std::string(inputs[i]), span_of(element)});
            }
        }
    }

private:
    void add(const std::string& section, const std::string& key, const std::optional<std::string>& path) {
        if (path) add(section, key, *path);
    }
    void add(const std::string& section, const std::string& key, const std::string& path) {
        out_.input_paths.push_back(InputPath{{section, key}, path, span_of(value_of(section, key))});
    }

    const Node* value_of(const std::string& section, const std::string& key) const {
        const auto keys = given_.find(section);
        if (keys == given_.end()) return nullptr;
        const auto value = keys->second.find(key);
        return value == keys->second.end() ? nullptr : value->second;
    }

    static std::optional<ByteSpan> span_of(const Node* value) {
        if (!value) return std::nullopt;
        return byte_span(value->span());
    }

    const Document& d_;
    const GivenValues& given_;
    Inspection& out_;
};

}  // namespace

std::expected<Inspection, ConfigError> inspect_configuration(std::string_view text) {
    auto document = read_document(text);
    if (!document) return std::unexpected(std::move(document.error()));
    auto loaded = configuration_from(*document, text);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    Inspection inspection{std::move(*loaded), {}, {}};
    Walk walk(*document, inspection);
    walk.root(document->root());
    InputPaths(*document, walk.given(), inspection).collect();
    std::ranges::sort(inspection.unknown_keys, {}, [](const UnknownKey& key) { return key.span.start; });
    return inspection;
}

}  // namespace quib::configuration
