// inspect_configuration: one parse, mapped once, with the places of the keys that mapping found.
#include "configuration/inspection.hpp"

#include <type_traits>

#include "configuration/loader.hpp"

namespace quib::configuration {
namespace {

using toml::Node;
using toml::NodeKind;

// The input paths of every section, in declared order, each field's as its row marks it, at the
// values that mapping found for them.
class InputPaths {
public:
    InputPaths(const toml::Document& document, const KeyPlaces& places, Inspection& out)
        : d_(document), places_(places), out_(out) {}

    void collect() {
        for_each_field<Configuration>([&](const auto& section) {
            collect_section(section.key, out_.configuration.*section.member);
        });
    }

private:
    template <IsRecord Record>
    void collect_section(std::string_view section, const Record& record) {
        for_each_field<Record>([&](const auto& field) {
            if (field.is_input_path) add(section, field.key, field.argument.arrays_from_file(), record.*field.member);
        });
    }
    template <IsUnion Union>
    void collect_section(std::string_view section, const Union& held) {
        visit_variant(held, [&](const auto& record, const auto&) { collect_section(section, record); });
    }
    template <class Member>
    void collect_section(std::string_view section, const std::optional<Member>& member) {
        if (member) collect_section(section, *member);
    }

    void add(std::string_view section, std::string_view key, bool arrays, const std::string& path) {
        const Node* written = value_of(section, key);
        out_.input_paths.push_back(InputPath{{std::string(section), std::string(key)}, path,
                                             written ? std::optional(written->span()) : std::nullopt, arrays});
    }
    // One path per text, each at its element of the list as written.
    void add(std::string_view section, std::string_view key, bool arrays, const TextList& paths) {
        const Node* written = value_of(section, key);
        const auto elements = written && written->kind() == NodeKind::Array ? d_.elements(*written) : std::span<const Node>();
        for (std::size_t i = 0; i < paths.size(); ++i) {
            std::optional<ByteSpan> span;
            if (i < elements.size()) span = elements[i].span();
            out_.input_paths.push_back(InputPath{{std::string(section), std::string(key)}, std::string(paths[i]), span, arrays});
        }
    }
    template <class Value>
    void add(std::string_view section, std::string_view key, bool arrays, const std::optional<Value>& paths) {
        if (paths) add(section, key, arrays, *paths);
    }
    // A field of any other type is never an input path: the table's check refuses the mark on it.
    template <class Value>
    void add(std::string_view, std::string_view, bool, const Value&) {}

    const Node* value_of(std::string_view section, std::string_view key) const {
        for (const InputValue& input : places_.input_values) {
            if (input.section == section && input.key == key) return input.value;
        }
        return nullptr;
    }

    const toml::Document& d_;
    const KeyPlaces& places_;
    Inspection& out_;
};

// Reads `text` and maps it once, recording the places of its keys; `errors`, when given, takes
// every error of the mapping, which then goes on after a value that fails.
std::expected<Inspection, LoadFailure> inspected(std::string_view text, const platform::InterruptionCheck& interrupted,
                                                 std::vector<ConfigError>* errors) {
    auto document = read_document(text, interrupted);
    if (!document) return std::unexpected(std::move(document.error()));
    KeyPlaces places;
    auto loaded = errors ? configuration_from(*document, text, interrupted, *errors, &places)
                         : configuration_from(*document, text, interrupted, &places);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    Inspection inspection{std::move(*loaded), errors ? std::move(*errors) : std::vector<ConfigError>(),
                          std::move(places.unknown_keys), {}, std::move(places.written)};
    InputPaths(*document, places, inspection).collect();
    return inspection;
}

}  // namespace

std::expected<Inspection, ConfigError> inspect_configuration(std::string_view text) {
    return platform::never_interrupted(inspect_configuration(text, platform::never_stop));
}

std::expected<Inspection, LoadFailure> inspect_configuration(std::string_view text, const platform::InterruptionCheck& interrupted) {
    return inspected(text, interrupted, nullptr);
}

std::expected<Inspection, LoadFailure> inspect_all_of_configuration(std::string_view text,
                                                                    const platform::InterruptionCheck& interrupted) {
    std::vector<ConfigError> errors;
    return inspected(text, interrupted, &errors);
}

}  // namespace quib::configuration
