// Mapping of the parsed TOML tree onto the configuration records.
#include "configuration/loader.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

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
// value's span and, while unwinding, the keys from the failing value outwards, until the table
// that holds the field takes it into the errors.
using Mapped = std::expected<void, LoadFailure>;

// Every message made here is an exact text that callers match on (see config_error.hpp); `kind`
// and `expected` say the same as data.
std::unexpected<LoadFailure> fail(ErrorKind kind, std::string message, std::string expected) {
    return std::unexpected<LoadFailure>(ConfigError(std::move(message), std::nullopt, {}, std::nullopt, kind, std::move(expected)));
}

// The interruption check is asked each time this many more values have been mapped.
constexpr std::size_t check_step_values = std::size_t{1} << 20;

// Where loading alone reports an error: its keys from the root and its span.
struct Placement {
    std::vector<std::string> keys;
    std::optional<ByteSpan> span;
};

// How one mapping goes. A value that fails leaves its field at its default and its error in
// `errors`, and the mapping goes on; only an interruption ends it.
struct Mapping {
    platform::PacedCheck& pace;
    KeyPlaces* places;                     // none: the places of keys are not wanted
    std::vector<ConfigError> errors;       // in the order met
    std::optional<Placement> first_alone;  // where loading alone reports errors[0]
    std::vector<std::string_view> keys;    // from the root to the table being read
    // While a union's payload is read, the union's span and the number of m.keys that lead to it:
    // loading alone reports an error of the payload at the union as a whole.
    std::optional<std::pair<ByteSpan, std::size_t>> union_at;
};

std::vector<std::string> key_texts(std::span<const std::string_view> keys) { return {keys.begin(), keys.end()}; }

// Takes the failure of the value of `key` (none: of the table or array being read itself) in the
// table or array form being read (m.keys) into the errors, and says so; an interruption is not
// taken. `key_reported`: whether loading alone names `key` in the error (not for the fields of a
// section's array form).
bool collected(Mapping& m, LoadFailure& failure, std::string_view key, bool key_reported) {
    auto* error = std::get_if<ConfigError>(&failure);
    if (error == nullptr) return false;
    error->keys = key_texts(m.keys);
    if (m.errors.empty()) {
        if (m.union_at) {
            const auto& [span, depth] = *m.union_at;
            m.first_alone = Placement{key_texts(std::span(m.keys).first(depth)), span};
        } else {
            m.first_alone = Placement{error->keys, error->span};
            if (!key.empty() && key_reported) m.first_alone->keys.emplace_back(key);
        }
    }
    if (!key.empty()) error->keys.emplace_back(key);
    m.errors.push_back(std::move(*error));
    return true;
}

// Records that the value of `key` in the section being read is written at `value`.
void seen(Mapping& m, std::string_view key, const Node& value, bool input_path) {
    if (m.places == nullptr) return;
    m.places->written.push_back(WrittenValue{{std::string(m.keys.back()), std::string(key)}, value.span()});
    if (input_path) m.places->input_values.push_back(InputValue{m.keys.back(), key, &value});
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

// The keys defined in Record's table, in declared order, after the union's tag when there is one.
template <IsRecord R>
std::shared_ptr<const std::vector<std::string>> known_keys(std::string_view tag) {
    std::vector<std::string> keys;
    if (!tag.empty()) keys.emplace_back(tag);
    for_each_field<R>([&](const auto& field) { keys.emplace_back(field.key); });
    return std::make_shared<const std::vector<std::string>>(std::move(keys));
}

// Reads the record's keys from a table in document order. `tag`, when not empty, is the key that
// named the union's variant, read before. Other keys are passed over (and recorded as unknown).
template <IsRecord R>
Mapped read_fields_from_table(const Document& d, Mapping& m, const Node& table, R& out, std::string_view tag = {}) {
    constexpr bool is_section = !std::is_same_v<R, Configuration>;
    std::shared_ptr<const std::vector<std::string>> known;  // made for the first unknown key
    for (const Entry& entry : d.entries(table)) {
        if (Mapped r = paced(m); !r) return r;
        const std::string_view key = d.key(entry);
        const Node& value = d.value(entry);
        const std::size_t index = field_index<R>(key);
        if (index == field_count<R>) {
            if (!tag.empty() && key == tag) {
                seen(m, key, value, false);
            } else if (m.places != nullptr) {
                if (!known) known = known_keys<R>(tag);
                std::vector<std::string> keys = key_texts(m.keys);
                keys.emplace_back(key);
                m.places->unknown_keys.push_back(UnknownKey{std::move(keys), entry.key_span(), known});
            }
            continue;
        }
        Mapped stop;
        with_field<R>(index, [&](const auto& field) {
            if constexpr (is_section) seen(m, key, value, field.is_input_path);
            m.keys.push_back(key);
            Mapped result = read(d, m, value, out.*field.member);
            m.keys.pop_back();
            if (result) return;
            position_at(result.error(), value);
            if (collected(m, result.error(), key, true)) {
                out.*field.member = R{}.*field.member;  // a field that fails keeps its default
            } else {
                stop = std::move(result);
            }
        });
        if (!stop) return stop;
    }
    return {};
}

// Reads the record's fields by their array positions from an array, skipping the first `skip`
// elements; elements beyond the last field are not looked at.
template <IsRecord R>
Mapped read_fields_from_array(const Document& d, Mapping& m, std::span<const Node> elements, std::size_t skip, R& out) {
    Mapped stop;
    std::size_t i = skip;
    for_each_field_in_array_order<R>([&](const auto& field) {
        if (!stop || i >= elements.size()) return;
        const Node& element = elements[i++];
        seen(m, field.key, element, field.is_input_path);
        Mapped result = read(d, m, element, out.*field.member);
        if (result) return;
        position_at(result.error(), element);
        if (collected(m, result.error(), field.key, false)) {
            out.*field.member = R{}.*field.member;
        } else {
            stop = std::move(result);
        }
    });
    return stop;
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

// A union is read in two stages: first the variant named by its tag, then the payload. A tag
// that is missing or names no variant is an error, and the payload is then read as the first
// variant's. Loading alone reports an error of the payload at the union as a whole; each is kept
// at its own value among all the errors.
template <IsUnion U>
Mapped read(const Document& d, Mapping& m, const Node& value, U& out) {
    const std::string_view tag = U::Info::tag;
    const auto missing_tag = [&] { return fail(ErrorKind::MissingField, "missing field `" + std::string(tag) + "`", std::string(tag)); };
    const auto read_payload = [&](std::size_t variant, auto&& read_fields) {
        m.union_at.emplace(value.span(), m.keys.size());
        Mapped payload = read_variant(variant, out, read_fields);
        m.union_at.reset();
        return payload;
    };
    if (value.kind() == NodeKind::Table) {
        const Entry* entry = d.find(value, tag);
        std::size_t variant = 0;
        if (!entry) {
            auto missing = missing_tag();
            position_at(missing.error(), value);
            collected(m, missing.error(), {}, false);
        } else if (auto index = read_variant_name<U>(d, d.value(*entry)); !index) {
            position_at(index.error(), d.value(*entry));
            collected(m, index.error(), tag, true);
        } else {
            variant = *index;
        }
        return read_payload(variant, [&](auto& record) { return read_fields_from_table(d, m, value, record, tag); });
    }
    if (value.kind() == NodeKind::Array) {
        const auto elements = d.elements(value);
        if (elements.empty()) return missing_tag();
        seen(m, tag, elements[0], false);
        std::size_t variant = 0;
        if (auto index = read_variant_name<U>(d, elements[0]); !index) {
            position_at(index.error(), elements[0]);
            collected(m, index.error(), {}, false);
        } else {
            variant = *index;
        }
        Mapped payload = read_payload(variant, [&](auto& record) { return read_fields_from_array(d, m, elements, 1, record); });
        if (!payload) return payload;
        const std::size_t given = elements.size() - 1;
        std::size_t fields = 0;
        visit_variant(out, [&](const auto& record, const auto&) { fields = field_count<std::remove_cvref_t<decltype(record)>>; });
        if (given > fields) {
            const std::string length = std::to_string(fields) + " elements in sequence";
            return fail(ErrorKind::InvalidLength, "invalid length " + std::to_string(given) + ", expected " + length, length);
        }
        return {};
    }
    return invalid_type<U>(d, value);
}

// The reader's error as the loader reports it, with what its report quotes of `text`; a duplicate
// key also with its keys and where what it names was defined first.
ConfigError config_error(toml::ParseError&& parsed, std::string_view text) {
    const bool duplicate = parsed.kind == toml::ParseError::Kind::DuplicateKey;
    ConfigError error(std::move(parsed.message), parsed.span, std::move(parsed.keys), std::nullopt,
                      duplicate ? ErrorKind::DuplicateKey : ErrorKind::Syntax);
    if (duplicate) error.first_definition = position_of(text, parsed.first.start);
    error.quote_source(text);
    return error;
}

// A document mapped onto the records in one pass that reads every value: a field whose value
// fails keeps its default, and its error is kept.
struct MappedDocument {
    Configuration configuration;
    std::vector<ConfigError> errors;  // in the order met, each with its keys from the root and its span
    // errors.front() as loading alone reports it: an error inside the `load` section's variant
    // stands at the section as a whole, and one of a section's array form names the section only.
    std::optional<ConfigError> first;
};

// Maps a document, asking `interrupted` every million values mapped; a stop ends it with
// platform::Interrupted.
std::expected<MappedDocument, platform::Interrupted> map_document(const Document& document,
                                                                  const platform::InterruptionCheck& interrupted,
                                                                  KeyPlaces* places) {
    platform::PacedCheck pace(interrupted, check_step_values);
    Mapping m{pace, places, {}, std::nullopt, {}, std::nullopt};
    MappedDocument mapped;
    if (Mapped r = read_fields_from_table(document, m, document.root(), mapped.configuration); !r) {
        return std::unexpected(platform::Interrupted{});  // only an interruption comes here
    }
    if (places != nullptr) std::ranges::sort(places->unknown_keys, {}, [](const UnknownKey& key) { return key.span.start; });
    if (!m.errors.empty()) {
        mapped.first = m.errors.front();
        mapped.first->keys = std::move(m.first_alone->keys);
        mapped.first->span = m.first_alone->span;
    }
    mapped.errors = std::move(m.errors);
    return mapped;
}

}  // namespace

std::expected<Configuration, LoadFailure> configuration_from(const Document& document, std::string_view text,
                                                             const platform::InterruptionCheck& interrupted, KeyPlaces* places) {
    auto mapped = map_document(document, interrupted, places);
    if (!mapped) return std::unexpected(mapped.error());
    if (mapped->first) {
        mapped->first->quote_source(text);
        return std::unexpected(std::move(*mapped->first));
    }
    return std::move(mapped->configuration);
}

std::expected<Configuration, LoadFailure> configuration_from(const Document& document, std::string_view text,
                                                             const platform::InterruptionCheck& interrupted,
                                                             std::vector<ConfigError>& errors, KeyPlaces* places) {
    auto mapped = map_document(document, interrupted, places);
    if (!mapped) return std::unexpected(mapped.error());
    std::ranges::stable_sort(mapped->errors, {}, [](const ConfigError& error) { return error.span ? error.span->start : 0; });
    const LineStarts lines(text);
    for (ConfigError& error : mapped->errors) {
        error.quote_source(text, lines);
        errors.push_back(std::move(error));
    }
    return std::move(mapped->configuration);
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
