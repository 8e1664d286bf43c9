// Styles of tables, columns, rows and cells, and the StyleSet that holds at most one of each kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <variant>

namespace quib::table {

enum class Alignment : std::uint8_t { Left, Centre, Right };

// The 16 terminal colours: 0–7 normal, 8–15 the same eight in their bright form.
enum class TermColour : std::uint8_t {
    Black, Red, Green, Yellow, Blue, Magenta, Cyan, White,
    BrightBlack, BrightRed, BrightGreen, BrightYellow, BrightBlue, BrightMagenta, BrightCyan,
    BrightWhite,
};

// One struct per style kind, each carrying its value. Flags default to true so that `Bold{}`
// reads as "bold".
struct HAlign { Alignment value = Alignment::Left; };
struct MinWidth { std::size_t value = 0; };
struct MaxWidth { std::size_t value = 0; };
struct Header { bool value = true; };
struct Separator { bool value = true; };
struct Bold { bool value = true; };
struct Italic { bool value = true; };
struct Underline { bool value = true; };
struct Blink { bool value = true; };
struct Strikethrough { bool value = true; };
struct TextInvert { bool value = true; };
struct TextFg { TermColour value = TermColour::White; };
struct TextBg { TermColour value = TermColour::Black; };
struct FillBg { TermColour value = TermColour::Black; };
struct FillInvert { bool value = true; };
struct BorderFg { TermColour value = TermColour::White; };
struct BorderBg { TermColour value = TermColour::Black; };

// A style of any kind. The alternatives' order is the order of StyleKind.
using Style = std::variant<HAlign, MinWidth, MaxWidth, Header, Separator, Bold, Italic, Underline,
                           Blink, Strikethrough, TextInvert, TextFg, TextBg, FillBg, FillInvert,
                           BorderFg, BorderBg>;

enum class StyleKind : std::uint8_t {
    HAlign, MinWidth, MaxWidth, Header, Separator, Bold, Italic, Underline, Blink, Strikethrough,
    TextInvert, TextFg, TextBg, FillBg, FillInvert, BorderFg, BorderBg,
};
inline constexpr std::size_t style_kind_count = std::variant_size_v<Style>;

// The kind of a style type, e.g. style_kind_of<Bold> == StyleKind::Bold.
template <class S>
inline constexpr StyleKind style_kind_of = [] {
    constexpr Style probe{S{}};
    return static_cast<StyleKind>(probe.index());
}();

inline StyleKind kind_of(const Style& style) noexcept {
    return static_cast<StyleKind>(style.index());
}

// The kind's name as written in code: "HAlign", "MaxWidth", "BorderFg", ...
std::string_view kind_name(StyleKind kind) noexcept;

// The element kinds that carry a StyleSet.
enum class ElementKind : std::uint8_t { Table, Col, Row, Cell };

// "Table", "Col", "Row" or "Cell".
std::string_view element_name(ElementKind element) noexcept;

// Which styles an element may carry. Border colours belong to the table alone; Header and
// Separator mark a whole row or column; a cell may carry everything else, a table everything
// but Header and Separator.
bool may_assign(StyleKind kind, ElementKind element) noexcept;

// A set of styles, at most one of each kind, looked up by kind. Adding a kind already present
// replaces it. A plain value: every element owns its own copy, and merging builds a new set.
class StyleSet {
public:
    StyleSet() = default;
    StyleSet(std::initializer_list<Style> styles);

    void add(const Style& style) noexcept;

    bool empty() const noexcept { return present_ == 0; }
    bool has(StyleKind kind) const noexcept { return (present_ >> bit(kind)) & 1u; }
    std::optional<Style> find(StyleKind kind) const noexcept;

    // The value of the style of type S, if present: `set.get<MaxWidth>()` is an optional size.
    template <class S>
    auto get() const noexcept -> std::optional<decltype(S::value)> {
        const std::optional<Style> style = find(style_kind_of<S>);
        if (!style) return std::nullopt;
        return std::get<S>(*style).value;
    }

    // The value of the flag style S, false when absent.
    template <class S>
    bool flag() const noexcept {
        return get<S>().value_or(false);
    }

    // This set with every kind present in `later` taken from `later`.
    StyleSet overridden_by(const StyleSet& later) const noexcept;

    // Throws TableFault("cannot assign style {kind} to a {element}") for the first kind (in
    // StyleKind order) that `element` may not carry.
    void check_assignable_to(ElementKind element) const;

    // Values of absent kinds are always left at their defaults, so member-wise equality is
    // equality of the sets.
    friend bool operator==(const StyleSet&, const StyleSet&) noexcept = default;

private:
    static constexpr unsigned bit(StyleKind kind) noexcept { return static_cast<unsigned>(kind); }

    // Compact storage: a presence bit per kind, a value bit per flag kind, and the other values.
    std::uint32_t present_ = 0;
    std::uint32_t flags_ = 0;
    std::size_t min_width_ = 0;
    std::size_t max_width_ = 0;
    Alignment align_ = Alignment::Left;
    TermColour text_fg_ = TermColour::White;
    TermColour text_bg_ = TermColour::Black;
    TermColour fill_bg_ = TermColour::Black;
    TermColour border_fg_ = TermColour::White;
    TermColour border_bg_ = TermColour::Black;
};

}  // namespace quib::table
