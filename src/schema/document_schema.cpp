// document_schema_text: a type schema per field type, a property per key, a section per record.
#include "schema/document_schema.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "configuration/structs.hpp"
#include "summary/json_writer.hpp"

namespace quib::schema {
namespace {

using namespace quib::configuration;
using summary::JsonWriter;

// The JSON Schema type of each kind of value.
constexpr std::string_view json_type(ValueKind kind) {
    switch (kind) {
        case ValueKind::String: return "string";
        case ValueKind::Boolean: return "boolean";
        case ValueKind::Number: return "number";
        case ValueKind::Integer: return "integer";
        case ValueKind::Array: return "array";
    }
    return {};
}

// Writes the members that say what JSON a value of the value type T is, into the open object:
// its type, an integer's range, an array's items.
template <class T>
void write_type_schema(JsonWriter& out) {
    using Type = FieldType<T>;
    out.key("type").string(json_type(Type::kind));
    if constexpr (Type::kind == ValueKind::Integer) {
        out.key("minimum").value(Type::minimum);
        out.key("maximum").value(Type::maximum);
    } else if constexpr (Type::kind == ValueKind::Array) {
        out.key("items").begin_object();
        write_type_schema<typename Type::Item>(out);
        out.end_object();
    }
}

// The values that a field's description lists, as "examples": what editors offer and checking
// warns of any other, but the loader takes (the toolkit may know more than the description says).
template <class Value>
void write_choices(JsonWriter& out, std::string_view listed) {
    out.key("examples").begin_array();
    for_each_choice(listed, [&](std::string_view choice) {
        using Plain = value_type_of<Value>;
        if constexpr (IntegerField<Plain>) {
            Plain number{};
            std::from_chars(choice.data(), choice.data() + choice.size(), number);
            out.value(number);
        } else {
            out.string(choice);
        }
    });
    out.end_array();
}

// The schema of a table of Record's keys; `tag`, when not empty, is the key that selects a union's
// variant: `write_tag` writes its schema as the first property, and it is required.
template <IsRecord Record, class Tag>
void write_section(JsonWriter& out, std::string_view tag, Tag write_tag) {
    static const Record defaults{};
    out.begin_object();
    out.key("title").string(RecordInfo<Record>::name);
    // A table of the keys, or the section's array form: the values by their array positions.
    out.key("type").begin_array().string("object").string("array").end_array();
    out.key("additionalProperties").boolean(false);
    out.key("properties").begin_object();
    if (!tag.empty()) write_tag(out.key(tag));
    for_each_field<Record>([&](const auto& field) {
        using Value = std::remove_cvref_t<decltype(defaults.*field.member)>;
        const Value& default_value = defaults.*field.member;
        out.key(field.key).begin_object();
        write_type_schema<value_type_of<Value>>(out);
        if (field.description != nullptr) out.key("description").string(field.description);
        if (field.lists_choices) write_choices<Value>(out, listed_choices(field.description));
        if constexpr (is_optional<Value>) {
            if (default_value) out.key("default").value(*default_value);
        } else {
            out.key("default").value(default_value);
        }
        out.end_object();
    });
    out.end_object();
    if (!tag.empty()) out.key("required").begin_array().string(tag).end_array();
    // The array form: a union's tag first, which it must have, and no value beyond the last
    // field; a record's array may be shorter, or longer (the loader does not look past its fields).
    out.key("prefixItems").begin_array();
    if (!tag.empty()) write_tag(out);
    for_each_field_in_array_order<Record>([&](const auto& field) {
        using Value = std::remove_cvref_t<decltype(defaults.*field.member)>;
        out.begin_object();
        write_type_schema<value_type_of<Value>>(out);
        out.end_object();
    });
    out.end_array();
    if (!tag.empty()) out.key("minItems").value(std::uint64_t{1}).key("items").boolean(false);
    out.end_object();
}

template <IsRecord Record>
void write_section_of(JsonWriter& out, std::type_identity<Record>) {
    write_section<Record>(out, {}, [](JsonWriter&) {});
}
template <class Record>
void write_section_of(JsonWriter& out, std::type_identity<std::optional<Record>>) {
    write_section_of(out, std::type_identity<Record>{});
}
// A union is the section of its variant's record, its tag required and constant; with several
// variants, one such section each, of which the document matches one.
template <IsUnion Union>
void write_section_of(JsonWriter& out, std::type_identity<Union>) {
    using Info = typename Union::Info;
    constexpr std::size_t variants = std::tuple_size_v<std::remove_const_t<decltype(Info::variants)>>;
    if constexpr (variants > 1) out.begin_object().key("oneOf").begin_array();
    for_each_variant<Union>([&](const auto& row) {
        using Record = typename std::remove_cvref_t<decltype(row)>::Record;
        write_section<Record>(out, Info::tag, [&](JsonWriter& property) {
            property.begin_object();
            property.key("const").string(row.name).key("description").string(Info::tag_description);
            property.end_object();
        });
    });
    if constexpr (variants > 1) out.end_array().end_object();
}

}  // namespace

std::string document_schema_text() {
    JsonWriter out(2);
    out.begin_object();
    out.key("$schema").string("https://json-schema.org/draft/2020-12/schema");
    out.key("title").string("Model conversion configuration");
    out.key("type").string("object").key("additionalProperties").boolean(false);
    out.key("properties").begin_object();
    for_each_field<Configuration>([&](const auto& field) {
        using Member = std::remove_cvref_t<decltype(std::declval<Configuration>().*field.member)>;
        out.key(field.key);
        write_section_of(out, std::type_identity<Member>{});
    });
    out.end_object();
    out.end_object();
    return out.text();
}

}  // namespace quib::schema
