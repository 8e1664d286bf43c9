// inspect_configuration: the loader's result, then one walk over a second parse of the same text
// for the keys that loading passes over and the places of the input paths.
#include "configuration/inspection.hpp"

#include <algorithm>
#include <map>
#include <type_traits>

#include "configuration/loader.hpp"
#include "configuration/nesting.hpp"
#include "configuration/stack_runner.hpp"
#include "configuration/toml.hpp"
#include "configuration/toml_source.hpp"

namespace quib::configuration {
namespace {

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
using GivenValues = std::map<std::string, std::map<std::string, const toml::node*, std::less<>>, std::less<>>;

class Walk {
public:
    Walk(std::string_view text, Inspection& out) : text_(text), out_(out) {}

    void root(const toml::table& root) {
        const std::vector<std::string> known = root_keys();
        for (const auto& [key, value] : root) {
            bool defined = false;
            for_each_field<Configuration>([&](const auto& field) {
                if (field.key != key.str()) return;
                defined = true;
                using Member = std::remove_cvref_t<decltype(std::declval<Configuration>().*field.member)>;
                section(std::string(field.key), value, section_keys<Member>());
            });
            if (!defined) unknown({std::string(key.str())}, key, known);
        }
    }

    const GivenValues& given() const { return given_; }

private:
    // A table's keys by name; an array's elements by position, as the loader takes them.
    void section(const std::string& name, const toml::node& value, const std::vector<std::string>& known) {
        auto& given = given_[name];
        if (const auto* table = value.as_table()) {
            for (const auto& [key, item] : *table) {
                if (std::ranges::find(known, key.str()) != known.end()) {
                    given.emplace(std::string(key.str()), &item);
                } else {
                    unknown({name, std::string(key.str())}, key, known);
                }
            }
        } else if (const auto* array = value.as_array()) {
            for (std::size_t i = 0; i < std::min(array->size(), known.size()); ++i) given.emplace(known[i], array->get(i));
        }
    }

    void unknown(std::vector<std::string> keys, const toml::key& key, const std::vector<std::string>& known) {
        out_.unknown_keys.push_back(UnknownKey{std::move(keys), byte_span(text_, key.source()), known});
    }

    std::string_view text_;
    Inspection& out_;
    GivenValues given_;
};

class InputPaths {
public:
    InputPaths(std::string_view text, const GivenValues& given, Inspection& out)
        : text_(text), given_(given), out_(out) {}

    void collect() {
        const Configuration& c = out_.configuration;
        const std::string load = key_of(&Configuration::load);
        add(load, key_of(&OnnxLoadConfig::model), c.load.onnx().model);
        add(load, key_of(&OnnxLoadConfig::input_initial_val_file), c.load.onnx().input_initial_val_file);
        add(key_of(&Configuration::build), key_of(&BuildConfig::dataset), c.build.dataset);
        if (c.accuracy_analysis) {
            const std::string section = key_of(&Configuration::accuracy_analysis);
            const std::string key = key_of(&AccuracyAnalysisConfig::inputs);
            const toml::node* written = value_of(section, key);
            const toml::array* elements = written ? written->as_array() : nullptr;
            const auto& inputs = c.accuracy_analysis->inputs;
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                const toml::node* element = elements && i < elements->size() ? elements->get(i) : nullptr;
                out_.input_paths.push_back(InputPath{{section, key}, inputs[i], span_of(element)});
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

    const toml::node* value_of(const std::string& section, const std::string& key) const {
        const auto keys = given_.find(section);
        if (keys == given_.end()) return nullptr;
        const auto value = keys->second.find(key);
        return value == keys->second.end() ? nullptr : value->second;
    }

    std::optional<ByteSpan> span_of(const toml::node* value) const {
        if (!value || value->source().begin.line == 0) return std::nullopt;
        return byte_span(text_, value->source());
    }

    std::string_view text_;
    const GivenValues& given_;
    Inspection& out_;
};

void walk(std::string_view text, Inspection& inspection) {
    const toml::parse_result parsed = toml::parse(text);
    if (!parsed) return;  // the loader has already parsed this text without error
    Walk walk(text, inspection);
    walk.root(parsed.table());
    InputPaths(text, walk.given(), inspection).collect();
    std::ranges::sort(inspection.unknown_keys, {}, [](const UnknownKey& key) { return key.span.start; });
}

}  // namespace

std::expected<Inspection, ConfigError> inspect_configuration(std::string_view text) {
    auto loaded = parse_configuration(text);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    Inspection inspection{std::move(*loaded), {}, {}};
    // The same stack as the loader's: parsing and destroying the tree recurse once per level.
    run_with_stack(parser_stack_bytes(scan_nesting(text)), [&] {
        walk(text, inspection);
        return true;
    });
    return inspection;
}

}  // namespace quib::configuration
