// The documentation schema, JSON form and default instance of each section record, all read
// from the one key table per record in structs.hpp.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "configuration/structs.hpp"

namespace quib::configuration {

// JSON values with members in ascending byte order of their names.
using Json = nlohmann::json;

// The JSON value of one field value: texts as strings, booleans, integers of any width as
// integers, 32-bit floats widened to 64 bits (non-finite ones as null), lists as arrays and an
// empty optional as null.
inline Json to_json(const std::string& value) { return Json(value); }
inline Json to_json(bool value) { return Json(value); }
inline Json to_json(float value) {
    if (!std::isfinite(value)) return Json(nullptr);
    return Json(static_cast<double>(value));
}
template <class Int>
    requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>)
Json to_json(Int value) {
    if constexpr (std::is_signed_v<Int>) {
        return Json(static_cast<std::int64_t>(value));
    } else {
        return Json(static_cast<std::uint64_t>(value));
    }
}
template <class T>
Json to_json(const std::optional<T>& value);
template <class T>
Json to_json(const std::vector<T>& values) {
    Json array = Json::array();
    array.get_ref<Json::array_t&>().reserve(values.size());
    for (const auto& value : values) array.push_back(to_json(value));
    return array;
}
template <class T>
Json to_json(const std::optional<T>& value) {
    if (!value) return Json(nullptr);
    return to_json(*value);
}

// The record's documentation: {"$schema", "title", "type": "object", "properties": {key:
// {"description": text}}}, one property per key; a key without a description has an empty
// property schema. Built afresh on every call.
template <IsRecord Record>
Json section_schema() {
    Json properties = Json::object();
    for_each_field<Record>([&](const auto& field) {
        Json property = Json::object();
        if (field.description != nullptr) property["description"] = field.description;
        properties[std::string(field.key)] = std::move(property);
    });
    Json schema = Json::object();
    schema["$schema"] = "https://json-schema.org/draft/2020-12/schema";
    schema["title"] = std::string(RecordInfo<Record>::name);
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    return schema;
}

// One member per key of the record, whether or not the file set it.
template <IsRecord Record>
Json json_form(const Record& record) {
    Json form = Json::object();
    for_each_field<Record>([&](const auto& field) { form[std::string(field.key)] = to_json(record.*field.member); });
    return form;
}

// The member `key` of a JSON form, copied; null when the form is not an object or lacks it.
Json field_value(const Json& form, std::string_view key);

// The member `key` of the record's JSON form, converting only that field; null for a key that
// the record does not have.
template <IsRecord Record>
Json field_value(const Record& record, std::string_view key) {
    Json value;
    for_each_field<Record>([&](const auto& field) {
        if (field.key == key) value = to_json(record.*field.member);
    });
    return value;
}

// The record as a file that leaves every key out gives it.
template <IsRecord Record>
Record default_record() {
    return Record{};
}

}  // namespace quib::configuration
