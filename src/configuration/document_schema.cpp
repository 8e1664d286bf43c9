// document_schema: a type schema per field type, a property per key, a section per record.
#include "configuration/document_schema.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "configuration/field_docs.hpp"
#include "configuration/structs.hpp"

namespace quib::configuration {
namespace {

// Only specialisations are defined, so a field whose value type has none stops `section` from
// compiling.
template <class T>
struct TypeSchema;

template <>
struct TypeSchema<std::string> {
    static OrderedJson make() { return {{"type", "string"}}; }
};
template <>
struct TypeSchema<bool> {
    static OrderedJson make() { return {{"type", "boolean"}}; }
};
template <>
struct TypeSchema<float> {
    static OrderedJson make() { return {{"type", "number"}}; }
};
// Bounds come from the type itself: std::uint8_t gives minimum 0 and maximum 255. The bool
// exclusion keeps bool on its own "boolean" schema.
template <class Int>
    requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>)
struct TypeSchema<Int> {
    static OrderedJson make() {
        return {{"type", "integer"},
                {"minimum", std::numeric_limits<Int>::min()},
                {"maximum", std::numeric_limits<Int>::max()}};
    }
};
template <class T>
struct TypeSchema<std::vector<T>> {
    static OrderedJson make() { return {{"type", "array"}, {"items", TypeSchema<T>::make()}}; }
};
// An optional field has the schema of the value it holds; when it is empty, to_json gives null and
// `section` writes no "default".
template <class T>
struct TypeSchema<std::optional<T>> : TypeSchema<T> {};

// Fields are added after whatever `properties` already holds, so a caller's entries come first in
// the ordered output.
template <IsRecord Record>
OrderedJson section(OrderedJson properties) {
    const Record defaults = default_record<Record>();
    for_each_field<Record>([&](const auto& field) {
        using Value = std::remove_cvref_t<decltype(defaults.*field.member)>;
        OrderedJson property = TypeSchema<Value>::make();
        if (field.description != nullptr) property["description"] = field.description;
        // A null JSON form, from an empty optional or a non-finite float, leaves the property
        // without a "default".
        if (Json value = to_json(defaults.*field.member); !value.is_null()) property["default"] = OrderedJson(value);
        properties[std::string(field.key)] = std::move(property);
    });
    // With additionalProperties false, any key outside the record's field table fails validation.
    return {{"title", std::string(RecordInfo<Record>::name)},
            {"type", "object"},
            {"additionalProperties", false},
            {"properties", std::move(properties)}};
}

template <IsRecord Record>
OrderedJson section_of(std::type_identity<Record>) {
    return section<Record>(OrderedJson::object());
}
// An optional section gets the same schema as its record.
template <class Record>
OrderedJson section_of(std::type_identity<std::optional<Record>>) {
    return section_of(std::type_identity<Record>{});
}
// `load` is a union whose variant `model_type` names; Onnx is its only variant.
OrderedJson section_of(std::type_identity<LoadConfig>) {
    OrderedJson variant = {{"const", "Onnx"}, {"description", "The model format; Onnx is the only one."}};
    // model_type is passed in before the Onnx fields are added, so it comes first among the
    // properties.
    OrderedJson schema = section<OnnxLoadConfig>({{"model_type", std::move(variant)}});
    schema["required"] = OrderedJson::array({"model_type"});
    return schema;
}

}  // namespace

OrderedJson document_schema() {
    OrderedJson sections = OrderedJson::object();
    // Overload resolution on the member's type picks the plain record, optional record or
    // LoadConfig form of each section.
    for_each_field<Configuration>([&](const auto& field) {
        using Member = std::remove_cvref_t<decltype(std::declval<Configuration>().*field.member)>;
        sections[std::string(field.key)] = section_of(std::type_identity<Member>{});
    });
    return {{"$schema", "https://json-schema.org/draft/2020-12/schema"},
            {"title", "Model conversion configuration"},
            {"type", "object"},
            {"additionalProperties", false},
            {"properties", std::move(sections)}};
}

}  // namespace quib::configuration
