// FieldType<T>: what the loader, the toolkit call, the summary and the schema know of each type
// of value that a field may hold, as data. Each layer has one body per kind of value (one for
// every integer type, one for every number type, ...), so a field of a type described here is one
// row of the field table, and a new integer type is one line below.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/packed_list.hpp"

namespace quib::configuration {

// What kind of JSON value, and of TOML value, a field type is.
enum class ValueKind {
    String,
    Boolean,
    Number,   // a float of some width; the file may also give an integer
    Integer,  // an integer type, from `minimum` to `maximum`
    Array,    // a list of `Item`
};

// Specialised once per value type: `kind`, and `name`, the type as a mismatch names it
// ("invalid type: string \"3\", expected u8"); an Integer also has `minimum` and `maximum`, an
// Array its `Item`, the value type of each element. A field that may be empty holds its value
// type in a std::optional (value_type_of). A type without a specialisation is no field's type.
template <class T>
struct FieldType;

template <class T>
concept HasFieldType = requires { FieldType<T>::kind; };

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

namespace detail {
template <class T>
struct Unwrapped {
    using type = T;
};
template <class T>
struct Unwrapped<std::optional<T>> {
    using type = T;
};
}  // namespace detail

// The value type of a field: its type without the std::optional of a field that may be empty.
template <class T>
using value_type_of = typename detail::Unwrapped<T>::type;

template <class T>
concept IntegerField = HasFieldType<T> && FieldType<T>::kind == ValueKind::Integer;
template <class T>
concept NumberField = HasFieldType<T> && FieldType<T>::kind == ValueKind::Number;
// A number or an integer: the value types whose JSON text is a number.
template <class T>
concept NumericField = NumberField<T> || IntegerField<T>;

template <class Int>
struct IntegerType {
    static constexpr ValueKind kind = ValueKind::Integer;
    static constexpr Int minimum = std::numeric_limits<Int>::min();
    static constexpr Int maximum = std::numeric_limits<Int>::max();
};

template <class Element>
struct ArrayType {
    static constexpr ValueKind kind = ValueKind::Array;
    static constexpr std::string_view name = "a sequence";
    using Item = Element;
};

template <>
struct FieldType<std::string> {
    static constexpr ValueKind kind = ValueKind::String;
    static constexpr std::string_view name = "a string";
};
template <>
struct FieldType<bool> {
    static constexpr ValueKind kind = ValueKind::Boolean;
    static constexpr std::string_view name = "a boolean";
};
template <>
struct FieldType<float> {
    static constexpr ValueKind kind = ValueKind::Number;
    static constexpr std::string_view name = "f32";
};

// The integer types, named as the file format has always named them in messages.
template <>
struct FieldType<std::uint8_t> : IntegerType<std::uint8_t> { static constexpr std::string_view name = "u8"; };
template <>
struct FieldType<std::int32_t> : IntegerType<std::int32_t> { static constexpr std::string_view name = "i32"; };
// The dimensions of a shape.
template <>
struct FieldType<std::uint64_t> : IntegerType<std::uint64_t> { static constexpr std::string_view name = "usize"; };

template <HasFieldType T>
struct FieldType<std::vector<T>> : ArrayType<T> {};
// A packed list is the list it packs: of texts, or of lists of its elements.
template <>
struct FieldType<TextList> : ArrayType<std::string> {};
template <HasFieldType Element>
struct FieldType<PackedList<Element>> : ArrayType<std::vector<Element>> {};

}  // namespace quib::configuration
