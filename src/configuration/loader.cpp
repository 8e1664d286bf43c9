// Mapping of the parsed TOML tree onto the configuration records.
#include "configuration/loader.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "configuration/found_value_text.hpp"
#include "configuration/nesting.hpp"
#include "configuration/stack_runner.hpp"
#include "configuration/toml.hpp"
#include "text/utf8.hpp"

namespace quib::configuration {
namespace {

// An error on its way out of the tree: the innermost value's region and, while unwinding,
// the keys from the failing value outwards.
struct MapError {
    std::string message;
    std::optional<toml::source_region> where;
    std::vector<std::string> keys_inside_out;
};

using Mapped = std::expected<void, MapError>;

std::unexpected<MapError> fail(std::string message) { return std::unexpected(MapError{std::move(message), {}, {}}); }

// The value's region becomes the error's position unless an inner value already gave one.
void position_at(MapError& error, const toml::node& value) {
    if (!error.where && value.source().begin.line != 0) error.where = value.source();
}

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// How a mismatch names the field type that was wanted.
template <class T>
std::string wanted() {
    if constexpr (is_optional<T>) {
        return wanted<typename T::value_type>();
    } else if constexpr (IsVector<T>::value) {
        return "a sequence";
    } else if constexpr (std::is_same_v<T, std::string>) {
        return "a string";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "a boolean";
    } else if constexpr (std::is_same_v<T, float>) {
        return "f32";
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        return "u8";
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return "i32";
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return "usize";
    } else if constexpr (std::is_same_v<T, LoadConfig>) {
        return "internally tagged enum LoadConfig";
    } else {
        static_assert(IsRecord<T>);
        return "struct " + std::string(RecordInfo<T>::name);
    }
}

// How a mismatch names the value that was found.
std::string found(const toml::node& value) {
    switch (value.type()) {
        case toml::node_type::boolean:
            return value.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
        case toml::node_type::integer:
            return "integer `" + std::to_string(value.as_integer()->get()) + "`";
        case toml::node_type::floating_point:
            return "floating point `" + plain_float_text(value.as_floating_point()->get()) + "`";
        case toml::node_type::string:
            return "string " + quoted_string_text(value.as_string()->get());
        case toml::node_type::array:
            return "sequence";
        default:
            return "map";  // tables and date-times
    }
}

template <class T>
std::unexpected<MapError> invalid_type(const toml::node& value) {
    return fail("invalid type: " + found(value) + ", expected " + wanted<T>());
}

Mapped read(toml::node& value, std::string& out) {
    const auto* s = value.as_string();
    if (!s) return invalid_type<std::string>(value);
    out = s->get();
    return {};
}

Mapped read(toml::node& value, bool& out) {
    const auto* b = value.as_boolean();
    if (!b) return invalid_type<bool>(value);
    out = b->get();
    return {};
}

template <class Int>
    requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>)
Mapped read(toml::node& value, Int& out) {
    const auto* i = value.as_integer();
    if (!i) return invalid_type<Int>(value);
    const std::int64_t v = i->get();
    if (!std::in_range<Int>(v)) {
        return fail("invalid value: integer `" + std::to_string(v) + "`, expected " + wanted<Int>());
    }
    out = static_cast<Int>(v);
    return {};
}

Mapped read(toml::node& value, float& out) {
    if (const auto* f = value.as_floating_point()) {
        out = static_cast<float>(f->get());
        return {};
    }
    if (const auto* i = value.as_integer()) {
        out = static_cast<float>(i->get());
        return {};
    }
    return invalid_type<float>(value);
}

template <class T>
Mapped read(toml::node& value, std::vector<T>& out);
template <class T>
Mapped read(toml::node& value, std::optional<T>& out);
template <IsRecord R>
Mapped read(toml::node& value, R& out);
Mapped read(toml::node& value, LoadConfig& out);

template <class T>
Mapped read(toml::node& value, std::vector<T>& out) {
    auto* array = value.as_array();
    if (!array) return invalid_type<std::vector<T>>(value);
    out.clear();
    out.reserve(array->size());
    for (toml::node& element : *array) {
        T item{};
        if (Mapped r = read(element, item); !r) {
            position_at(r.error(), element);
            return r;
        }
        out.push_back(std::move(item));
    }
    return {};
}

template <class T>
Mapped read(toml::node& value, std::optional<T>& out) {
    out.emplace();
    return read(value, *out);
}

// A list that has been copied into its record is no longer needed in the tree: freeing its
// elements now keeps the peak memory of a list-heavy file near that of the tree alone.
void release_converted(toml::node& value) {
    if (toml::array* array = value.as_array()) array->clear();
}

// Reads the record's keys from a table in the order in which they stand in the document;
// other keys are not looked at.
template <IsRecord R>
Mapped read_fields_from_table(toml::table& table, R& out) {
    struct Present {
        toml::source_position at;
        std::size_t index;
        const toml::key* key;
        toml::node* value;
    };
    std::array<Present, field_count<R>> present{};
    std::size_t count = 0;
    std::size_t index = 0;
    for_each_field<R>([&](const auto& field) {
        if (auto it = table.find(field.key); it != table.end()) {
            present[count++] = {it->first.source().begin, index, &it->first, &it->second};
        }
        ++index;
    });
    // Document order; a handful of entries, so a plain insertion sort.
    const auto before = [](const Present& a, const Present& b) {
        return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
    };
    for (std::size_t k = 1; k < count; ++k) {
        for (std::size_t j = k; j > 0 && before(present[j], present[j - 1]); --j) std::swap(present[j], present[j - 1]);
    }
    for (std::size_t k = 0; k < count; ++k) {
        const Present& entry = present[k];
        Mapped result;
        with_field<R>(entry.index, [&](const auto& field) { result = read(*entry.value, out.*field.member); });
        if (!result) {
            position_at(result.error(), *entry.value);
            result.error().keys_inside_out.emplace_back(entry.key->str());
            return result;
        }
        release_converted(*entry.value);
    }
    return {};
}

// Reads the record's fields by position from an array, skipping the first `skip` elements;
// elements beyond the last field are not looked at.
template <IsRecord R>
Mapped read_fields_from_array(toml::array& array, std::size_t skip, R& out) {
    Mapped result;
    std::size_t i = skip;
    for_each_field<R>([&](const auto& field) {
        if (!result || i >= array.size()) return;
        toml::node& element = *array.get(i++);
        result = read(element, out.*field.member);
        if (!result) position_at(result.error(), element);
    });
    return result;
}

template <IsRecord R>
Mapped read(toml::node& value, R& out) {
    if (auto* table = value.as_table()) return read_fields_from_table(*table, out);
    if (auto* array = value.as_array()) return read_fields_from_array(*array, 0, out);
    return invalid_type<R>(value);
}

Mapped read_variant_name(const toml::node& value) {
    const auto* name = value.as_string();
    if (!name) return fail("invalid type: " + found(value) + ", expected variant identifier");
    if (name->get() != "Onnx") return fail("unknown variant `" + name->get() + "`, expected `Onnx`");
    return {};
}

// `load` is read in two stages: first the variant named by `model_type`, then the payload.
// The payload's errors carry no position of their own: they are reported at `load` as a whole.
Mapped read(toml::node& value, LoadConfig& out) {
    OnnxLoadConfig onnx;
    Mapped payload;
    if (auto* table = value.as_table()) {
        const auto tag = table->find("model_type");
        if (tag == table->end()) return fail("missing field `model_type`");
        if (Mapped r = read_variant_name(tag->second); !r) {
            position_at(r.error(), tag->second);
            r.error().keys_inside_out.emplace_back("model_type");
            return r;
        }
        payload = read_fields_from_table(*table, onnx);
    } else if (auto* array = value.as_array()) {
        if (array->empty()) return fail("missing field `model_type`");
        if (Mapped r = read_variant_name(*array->get(0)); !r) {
            position_at(r.error(), *array->get(0));
            return r;
        }
        payload = read_fields_from_array(*array, 1, onnx);
        const std::size_t given = array->size() - 1;
        if (payload && given > field_count<OnnxLoadConfig>) {
            payload = fail("invalid length " + std::to_string(given) + ", expected " +
                           std::to_string(field_count<OnnxLoadConfig>) + " elements in sequence");
        }
    } else {
        return invalid_type<LoadConfig>(value);
    }
    if (!payload) {
        payload.error().where.reset();
        payload.error().keys_inside_out.clear();
        return payload;
    }
    out.variant = std::move(onnx);
    return {};
}

// Byte offset of a library position (1-based line, 1-based column in code points). The
// library does not count a byte-order mark as a column.
std::size_t byte_offset(std::string_view text, const toml::source_position& at) {
    std::size_t start = 0;
    for (std::uint32_t line = 1; line < at.line; ++line) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) return text.size();
        start = lf + 1;
    }
    if (at.line == 1 && text.starts_with("\xEF\xBB\xBF")) start = 3;
    const std::size_t column = at.column > 0 ? at.column - 1 : 0;
    return start + text::byte_length_of_code_points(text.substr(start), column);
}

ConfigError to_config_error(std::string_view text, std::string message, const std::optional<toml::source_region>& where,
                            std::vector<std::string> keys) {
    ConfigError error;
    error.message = std::move(message);
    if (where && where->begin.line != 0) {
        const std::size_t start = byte_offset(text, where->begin);
        const std::size_t end = where->end.line != 0 ? byte_offset(text, where->end) : start;
        error.span = ByteSpan{start, std::max(start, end)};
    }
    error.keys = std::move(keys);
    error.source = std::string(text);
    return error;
}

// The key that ends just before the `=` which comes before `at` (blanks allowed around it), on
// one line: bare keys, quoted keys and dots between them. Empty when the text there is not
// shaped like that.
std::optional<ByteSpan> key_before_equals(std::string_view text, std::size_t at) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t i = std::min(at, text.size());
    while (i > 0 && blank(text[i - 1])) --i;
    if (i == 0 || text[i - 1] != '=') return std::nullopt;
    --i;
    while (i > 0 && blank(text[i - 1])) --i;
    const std::size_t end = i;
    while (i > 0) {
        const char c = text[i - 1];
        if (c == '"' || c == '\'') {
            // A quoted key: back to its opening quote (an escaped \" is not one).
            std::size_t j = i - 1;
            for (;;) {
                if (j == 0) return std::nullopt;
                --j;
                if (text[j] == '\n') return std::nullopt;
                if (text[j] != c) continue;
                std::size_t backslashes = 0;
                while (c == '"' && j > backslashes && text[j - 1 - backslashes] == '\\') ++backslashes;
                if (backslashes % 2 == 0) break;
            }
            i = j;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '+' || c == '.' ||
                   blank(c) || static_cast<unsigned char>(c) >= 0x80) {
            --i;
        } else {
            break;
        }
    }
    while (i < end && blank(text[i])) ++i;
    if (i == end) return std::nullopt;
    return ByteSpan{i, end};
}

// A key or table defined twice. The library words it "cannot redefine existing ..." and points
// at the header, the dotted key's segment, or (for a plain key-value pair) at the value; the
// report says "duplicate key" and points at the key of the second definition.
ConfigError duplicate_key_error(std::string_view text, const toml::parse_error& e) {
    ConfigError error = to_config_error(text, "duplicate key", e.source(), {});
    const bool plain_pair = e.description().starts_with("Error while parsing key-value pair") &&
                            !e.description().ends_with("as dotted key-value pair");
    if (plain_pair && error.span) {
        if (const auto key = key_before_equals(text, error.span->start)) error.span = key;
    }
    return error;
}

// Maps the parser's tree onto the records. The mapping owns the tree and consumes it: lists are
// emptied once their record holds them, and what is left is freed on return.
Mapped map_tree(toml::table tree, Configuration& out) { return read_fields_from_table(tree, out); }

std::expected<Configuration, ConfigError> parse_and_map(std::string_view text) {
    toml::parse_result parsed = toml::parse(text);
    if (!parsed) {
        const toml::parse_error& e = parsed.error();
        if (e.description().find("cannot redefine existing") != std::string_view::npos) {
            return std::unexpected(duplicate_key_error(text, e));
        }
        return std::unexpected(to_config_error(text, std::string(e.description()), e.source(), {}));
    }
    Configuration configuration;
    if (Mapped r = map_tree(std::move(parsed).table(), configuration); !r) {
        MapError& e = r.error();
        std::vector<std::string> keys(e.keys_inside_out.rbegin(), e.keys_inside_out.rend());
        return std::unexpected(to_config_error(text, std::move(e.message), e.where, std::move(keys)));
    }
    return configuration;
}

}  // namespace

std::expected<Configuration, ConfigError> parse_configuration(std::string_view text) {
    const NestingScan scan = scan_nesting(text);
    if (scan.too_deep_at) {
        ConfigError error;
        error.message = "nesting deeper than " + std::to_string(max_nesting_depth) +
                        " levels of tables, keys and arrays is not supported";
        error.span = ByteSpan{*scan.too_deep_at, *scan.too_deep_at + 1};
        error.source = std::string(text);
        return std::unexpected(std::move(error));
    }
    // The parser and the tree's destructor recurse once per level.
    return run_with_stack(parser_stack_bytes(scan), [&] { return parse_and_map(text); });
}

}  // namespace quib::configuration
