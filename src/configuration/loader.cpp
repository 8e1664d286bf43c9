// Mapping of the parsed TOML tree onto the configuration records.
#include "configuration/loader.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "configuration/found_value_text.hpp"
#include "text/escaping.hpp"

namespace quib::configuration {
namespace {

using toml::Document;
using toml::Entry;
using toml::Node;
using toml::NodeKind;
using toml::WideInteger;

// The outcome of mapping one value. On the way out of the tree an error gets the innermost
// value's span and, while unwinding, the keys from the failing value outwards (put root first
// when it leaves the mapping).
using Mapped = std::expected<void, LoadFailure>;

// Every message made here is an exact text that callers match on (see config_error.hpp); `kind`
// and `expected` say the same as data.
std::unexpected<LoadFailure> fail(ErrorKind kind, std::string message, std::string expected) {
    return std::unexpected<LoadFailure>(ConfigError(std::move(message), std::nullopt, {}, std::nullopt, kind, std::move(expected)));
}

// The interruption check is asked each time this many more values have been mapped.
constexpr std::size_t check_step_values = std::size_t{1} << 20;

// How one mapping goes: the interruption check it asks now and then and, in the mode that goes on
// after a value fails, where the errors go and the keys of the table being read.
struct Mapping {
    platform::PacedCheck& pace;
    std::vector<ConfigError>* errors = nullptr;  // none: the first failure ends the mapping
    std::vector<std::string> keys;               // from the root; kept only while collecting
};

// In the mode that goes on, takes a failure of a value read under m.keys (keys innermost first,
// as on the way out) into the errors and says so; an interruption always ends the mapping.
bool collected(Mapping& m, LoadFailure& failure) {
    auto* error = std::get_if<ConfigError>(&failure);
    if (m.errors == nullptr || error == nullptr) return false;
    std::ranges::reverse(error->keys);
    error->keys.insert(error->keys.begin(), m.keys.begin(), m.keys.end());
    m.errors->push_back(std::move(*error));
    return true;
}

// Counts one value mapped; an error when the interruption check, asked now and then, said stop.
Mapped paced(Mapping& m) {
    if (!m.pace.stop_after(1)) return {};
    return std::unexpected(platform::Interrupted{});
}

// The value's span becomes the error's position unless an inner value already gave one.
void position_at(LoadFailure& failure, const Node& value) {
    if (auto* error = std::get_if<ConfigError>(&failure); error && !error->span) error->span = value.span();
}

// The key that holds the failing value, on the way out.
void inside(LoadFailure& failure, std::string_view key) {
    if (auto* error = std::get_if<ConfigError>(&failure)) error->keys.emplace_back(key);
}

// How a mismatch names the field type that was wanted: a value type by its FieldType's name.
template <class T>
std::string wanted() {
    if constexpr (is_optional<T>) {
        return wanted<typename T::value_type>();
    } else if constexpr (IsUnion<T>) {
        return "internally tagged enum " + std::string(T::Info::name);
    } else if constexpr (IsRecord<T>) {
        return "struct " + std::string(RecordInfo<T>::name);
    } else {
        return std::string(FieldType<T>::name);
    }
}

// How a mismatch names the value that was found.
std::string found(const Document& d, const Node& value) {
    switch (value.kind()) {
        case NodeKind::Boolean:
            return d.boolean(value) ? "boolean `true`" : "boolean `false`";
        case NodeKind::Integer:
        case NodeKind::Unsigned:
        case NodeKind::WideInteger:
            return "integer `" + d.integer_text(value) + "`";
        case NodeKind::Float:
            return "floating point `" + plain_float_text(d.floating(value)) + "`";
        case NodeKind::String:
            return "string " + text::quoted_string_text(d.string(value));
        case NodeKind::Array:
            return "sequence";
        default:
            return "map";  // tables and date-times
    }
}

template <class T>
std::unexpected<LoadFailure> invalid_type(const Document& d, const Node& value) {
    return fail(ErrorKind::InvalidType, "invalid type: " + found(d, value) + ", expected " + wanted<T>(), wanted<T>());
}

Mapped read(const Document& d, Mapping&, const Node& value, std::string& out) {
    if (value.kind() != NodeKind::String) return invalid_type<std::string>(d, value);
    out = d.string(value);
    return {};
}

Mapped read(const Document& d, Mapping&, const Node& value, bool& out) {
    if (value.kind() != NodeKind::Boolean) return invalid_type<bool>(d, value);
    out = d.boolean(value);
    return {};
}

// Integers of any width the reader keeps: out of the field's range is an invalid value.
template <class Int>
    requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>)
Mapped read(const Document& d, Mapping&, const Node& value, Int& out) {
    bool fits = false;
    if (value.kind() == NodeKind::Integer) {
        fits = std::in_range<Int>(d.integer(value));
        if (fits) out = static_cast<Int>(d.integer(value));
    } else if (value.kind() == NodeKind::Unsigned) {
        fits = std::in_range<Int>(d.unsigned_integer(value));
        if (fits) out = static_cast<Int>(d.unsigned_integer(value));
    } else if (value.kind() != NodeKind::WideInteger) {
        return invalid_type<Int>(d, value);
    }
    if (!fits) {
        return fail(ErrorKind::InvalidValue, "invalid value: integer `" + d.integer_text(value) + "`, expected " + wanted<Int>(),
                    wanted<Int>());
    }
    return {};
}

Mapped read(const Document& d, Mapping&, const Node& value, float& out) {
    switch (value.kind()) {
        case NodeKind::Float:
            out = static_cast<float>(d.floating(value));
            return {};
        case NodeKind::Integer:
            out = static_cast<float>(d.integer(value));
            return {};
        case NodeKind::Unsigned:
            out = static_cast<float>(d.unsigned_integer(value));
            return {};
        case NodeKind::WideInteger: {
            const WideInteger& wide = d.wide_integer(value);
            const auto magnitude = static_cast<float>(wide.magnitude);
            out = wide.negative ? -magnitude : magnitude;
            return {};
        }
        default:
            return invalid_type<float>(d, value);
    }
}

template <class T>
Mapped read(const Document& d, Mapping& m, const Node& value, std::vector<T>& out);
template <class T>
Mapped read(const Document& d, Mapping& m, const Node& value, std::optional<T>& out);
template <IsRecord R>
Mapped read(const Document& d, Mapping& m, const Node& value, R& out);
template <IsUnion U>
Mapped read(const Document& d, Mapping& m, const Node& value, U& out);

template <class T>
Mapped read(const Document& d, Mapping& m, const Node& value, std::vector<T>& out) {
    if (value.kind() != NodeKind::Array) return invalid_type<std::vector<T>>(d, value);
    const auto elements = d.elements(value);
    out.clear();
    out.reserve(elements.size());
    for (const Node& element : elements) {
        if (Mapped r = paced(m); !r) return r;
        T item{};
        if (Mapped r = read(d, m, element, item); !r) {
            position_at(r.error(), element);
            return r;
        }
        out.push_back(std::move(item));
    }
    return {};
}

// How the items of a packed list are read: the kind of value each must be, the field type a
// mismatch names, the item's size ahead of reading, and the reading itself.
template <class Element>
struct PackedItem;

// A text: a string, kept as it is.
template <>
struct PackedItem<char> {
    static constexpr NodeKind kind = NodeKind::String;
    using Wanted = std::string;
    static std::size_t size(const Document& d, const Node& item) { return d.string(item).size(); }
    static Mapped append(const Document& d, Mapping&, const Node& item, TextList& out) {
        out.push_back(d.string(item));
        return {};
    }
};

// A shape: a sequence of dimensions, each read as a usize field.
template <>
struct PackedItem<std::uint64_t> {
    static constexpr NodeKind kind = NodeKind::Array;
    using Wanted = std::vector<std::uint64_t>;
    static std::size_t size(const Document& d, const Node& item) { return d.elements(item).size(); }
    static Mapped append(const Document& d, Mapping& m, const Node& item, ShapeList& out) {
        for (const Node& dimension : d.elements(item)) {
            if (Mapped r = paced(m); !r) return r;
            std::uint64_t size = 0;
            if (Mapped r = read(d, m, dimension, size); !r) {
                position_at(r.error(), dimension);
                return r;
            }
            out.add_element(size);
        }
        out.end_item();
        return {};
    }
};

// A packed list, filled without growing: its size is counted first.
template <class Element>
Mapped read(const Document& d, Mapping& m, const Node& value, PackedList<Element>& out) {
    using Item = PackedItem<Element>;
    if (value.kind() != NodeKind::Array) return invalid_type<PackedList<Element>>(d, value);
    const auto items = d.elements(value);
    std::size_t elements = 0;
    for (const Node& item : items) {
        if (Mapped r = paced(m); !r) return r;
        if (item.kind() == Item::kind) elements += Item::size(d, item);
    }
    out = PackedList<Element>();
    out.reserve(items.size(), elements);
    for (const Node& item : items) {
        if (Mapped r = paced(m); !r) return r;
        Mapped r = item.kind() == Item::kind ? Item::append(d, m, item, out) : invalid_type<typename Item::Wanted>(d, item);
        if (!r) {
            position_at(r.error(), item);
            return r;
        }
    }
    return {};
}

template <class T>
Mapped read(const Document& d, Mapping& m, const Node& value, std::optional<T>& out) {
    out.emplace();
    return read(d, m, value, *out);
}

// Reads the record's keys from a table in document order; other keys are not looked at.
template <IsRecord R>
Mapped read_fields_from_table(const Document& d, Mapping& m, const Node& table, R& out) {
    for (const Entry& entry : d.entries(table)) {
        if (Mapped r = paced(m); !r) return r;
        const std::string_view key = d.key(entry);
        std::size_t index = 0;
        bool known = false;
        for_each_field<R>([&](const auto& field) {
            if (!known && field.key == key) known = true;
            if (!known) ++index;
        });
        if (!known) continue;
        const Node& value = d.value(entry);
        Mapped result;
        with_field<R>(index, [&](const auto& field) {
            if (m.errors == nullptr) {
                result = read(d, m, value, out.*field.member);
                return;
            }
            m.keys.emplace_back(key);
            result = read(d, m, value, out.*field.member);
            m.keys.pop_back();
            if (result) return;
            position_at(result.error(), value);
            inside(result.error(), key);
            if (!collected(m, result.error())) return;
            out.*field.member = R{}.*field.member;  // a field that fails keeps its default
            result = {};
        });
        if (!result) {
            position_at(result.error(), value);
            if (m.errors == nullptr) inside(result.error(), key);
            return result;
        }
    }
    return {};
}

// Reads the record's fields by their array positions from an array, skipping the first `skip`
// elements; elements beyond the last field are not looked at.
template <IsRecord R>
Mapped read_fields_from_array(const Document& d, Mapping& m, std::span<const Node> elements, std::size_t skip, R& out) {
    Mapped result;
    std::size_t i = skip;
    for_each_field_in_array_order<R>([&](const auto& field) {
        if (!result || i >= elements.size()) return;
        const Node& element = elements[i++];
        result = read(d, m, element, out.*field.member);
        if (!result) position_at(result.error(), element);
        if (!result && m.errors != nullptr) {
            inside(result.error(), field.key);
            if (collected(m, result.error())) {
                out.*field.member = R{}.*field.member;
                result = {};
            }
        }
    });
    return result;
}

template <IsRecord R>
Mapped read(const Document& d, Mapping& m, const Node& value, R& out) {
    if (value.kind() == NodeKind::Table) return read_fields_from_table(d, m, value, out);
    if (value.kind() == NodeKind::Array) return read_fields_from_array(d, m, d.elements(value), 0, out);
    return invalid_type<R>(d, value);
}

// The names of the union's variants as an expectation: `A`, `A` or `B`, one of `A`, `B`, `C`.
template <IsUnion U>
std::string expected_variants() {
    std::vector<std::string_view> names;
    for_each_variant<U>([&](const auto& row) { names.push_back(row.name); });
    std::string text = names.size() > 2 ? "one of " : "";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += names.size() > 2 ? ", " : " or ";
        text += "`" + std::string(names[i]) + "`";
    }
    return text;
}

// The index of the variant that `value` names, in declared order.
template <IsUnion U>
std::expected<std::size_t, LoadFailure> read_variant_name(const Document& d, const Node& value) {
    if (value.kind() != NodeKind::String) {
        return fail(ErrorKind::InvalidType, "invalid type: " + found(d, value) + ", expected variant identifier",
                    "variant identifier");
    }
    const std::string_view name = d.string(value);
    std::size_t index = 0;
    bool known = false;
    for_each_variant<U>([&](const auto& row) {
        if (!known && row.name == name) known = true;
        if (!known) ++index;
    });
    if (!known) {
        return fail(ErrorKind::UnknownVariant, "unknown variant `" + text::message_text(name) + "`, expected " + expected_variants<U>(),
                    expected_variants<U>());
    }
    return index;
}

// Reads the payload of the variant with the given index into its record, then makes it the
// union's; `read_payload(record)` reads the record's fields.
template <IsUnion U, class ReadPayload>
Mapped read_variant(std::size_t index, U& out, ReadPayload&& read_payload) {
    Mapped result;
    std::size_t i = 0;
    for_each_variant<U>([&](const auto& row) {
        if (i++ != index) return;
        typename std::remove_cvref_t<decltype(row)>::Record record;
        result = read_payload(record);
        if (result) out.variant = std::move(record);
    });
    return result;
}

// A union is read in two stages: first the variant named by its tag, then the payload. The
// payload's errors carry no position of their own: they are reported at the union as a whole
// (except in the mode that goes on, where each is kept at its own value as it fails).
template <IsUnion U>
Mapped read(const Document& d, Mapping& m, const Node& value, U& out) {
    const std::string_view tag = U::Info::tag;
    const auto missing_tag = [&] { return fail(ErrorKind::MissingField, "missing field `" + std::string(tag) + "`", std::string(tag)); };
    Mapped payload;
    if (value.kind() == NodeKind::Table) {
        const Entry* entry = d.find(value, tag);
        std::size_t variant = 0;  // while collecting, a table without its tag is read as the first
        if (!entry) {
            if (m.errors == nullptr) return missing_tag();
            auto missing = missing_tag();
            position_at(missing.error(), value);
            collected(m, missing.error());
        } else {
            auto index = read_variant_name<U>(d, d.value(*entry));
            if (!index) {
                position_at(index.error(), d.value(*entry));
                inside(index.error(), tag);
                return std::unexpected(std::move(index.error()));
            }
            variant = *index;
        }
        payload = read_variant(variant, out, [&](auto& record) { return read_fields_from_table(d, m, value, record); });
    } else if (value.kind() == NodeKind::Array) {
        const auto elements = d.elements(value);
        if (elements.empty()) return missing_tag();
        auto index = read_variant_name<U>(d, elements[0]);
        if (!index) {
            position_at(index.error(), elements[0]);
            return std::unexpected(std::move(index.error()));
        }
        payload = read_variant(*index, out, [&](auto& record) -> Mapped {
            using Record = std::remove_cvref_t<decltype(record)>;
            Mapped read = read_fields_from_array(d, m, elements, 1, record);
            const std::size_t given = elements.size() - 1;
            if (read && given > field_count<Record>) {
                const std::string length = std::to_string(field_count<Record>) + " elements in sequence";
                return fail(ErrorKind::InvalidLength, "invalid length " + std::to_string(given) + ", expected " + length, length);
            }
            return read;
        });
    } else {
        return invalid_type<U>(d, value);
    }
    if (!payload && m.errors == nullptr) {
        if (auto* error = std::get_if<ConfigError>(&payload.error())) {
            error->span.reset();
            error->keys.clear();
        }
    }
    return payload;
}

// Maps the document, asking `pace` now and then whether to stop.
std::expected<Configuration, LoadFailure> paced_configuration_from(const Document& document, std::string_view text,
                                                                   platform::PacedCheck& pace) {
    Configuration configuration;
    Mapping m{pace, nullptr, {}};
    if (Mapped r = read_fields_from_table(document, m, document.root(), configuration); !r) {
        if (auto* error = std::get_if<ConfigError>(&r.error())) {
            std::ranges::reverse(error->keys);
            error->quote_source(text);
        }
        return std::unexpected(std::move(r.error()));
    }
    return configuration;
}

// The reader's error as the loader reports it, with what its report quotes of `text`.
ConfigError config_error(toml::ParseError&& parsed, std::string_view text) {
    const ErrorKind kind = parsed.kind == toml::ParseError::Kind::DuplicateKey ? ErrorKind::DuplicateKey : ErrorKind::Syntax;
    ConfigError error(std::move(parsed.message), parsed.span, {}, std::nullopt, kind);
    error.quote_source(text);
    return error;
}

}  // namespace

std::expected<Configuration, LoadFailure> configuration_from(const Document& document, std::string_view text,
                                                             const platform::InterruptionCheck& interrupted) {
    platform::PacedCheck pace(interrupted, check_step_values);
    return paced_configuration_from(document, text, pace);
}

std::expected<Configuration, LoadFailure> configuration_from(const Document& document, std::string_view text,
                                                             const platform::InterruptionCheck& interrupted,
                                                             std::vector<ConfigError>& errors) {
    platform::PacedCheck pace(interrupted, check_step_values);
    Mapping m{pace, &errors, {}};
    Configuration configuration;
    const std::size_t first = errors.size();
    if (Mapped r = read_fields_from_table(document, m, document.root(), configuration); !r) {
        return std::unexpected(std::move(r.error()));  // only an interruption comes here
    }
    const auto added = std::ranges::subrange(errors.begin() + static_cast<std::ptrdiff_t>(first), errors.end());
    std::ranges::stable_sort(added, {}, [](const ConfigError& error) { return error.span ? error.span->start : 0; });
    const LineStarts lines(text);
    for (ConfigError& error : added) error.quote_source(text, lines);
    return configuration;
}

std::expected<Document, LoadFailure> read_document(std::string_view text, const platform::InterruptionCheck& interrupted) {
    auto document = toml::read_toml(text, interrupted);
    if (!document) {
        if (auto* error = std::get_if<toml::ParseError>(&document.error())) {
            return std::unexpected(config_error(std::move(*error), text));
        }
        return std::unexpected(platform::Interrupted{});
    }
    return std::move(*document);
}

std::expected<Configuration, ConfigError> parse_configuration(std::string_view text) {
    return platform::never_interrupted(parse_configuration(text, platform::never_stop));
}

std::expected<Configuration, LoadFailure> parse_configuration(std::string_view text, const platform::InterruptionCheck& interrupted) {
    auto document = read_document(text, interrupted);
    if (!document) return std::unexpected(std::move(document.error()));
    return configuration_from(*document, text, interrupted);
}

}  // namespace quib::configuration
