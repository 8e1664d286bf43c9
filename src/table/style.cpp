// StyleSet storage, lookup, merging and the rules of which element may carry which style.
#include "table/style.hpp"

#include <array>
#include <string>

#include "table/table_fault.hpp"

namespace quib::table {

namespace {

// Indexed by StyleKind, so the order must match the enum's.
constexpr std::array<std::string_view, style_kind_count> kind_names = {
    "HAlign", "MinWidth", "MaxWidth", "Header", "Separator", "Bold", "Italic", "Underline",
    "Blink", "Strikethrough", "TextInvert", "TextFg", "TextBg", "FillBg", "FillInvert",
    "BorderFg", "BorderBg",
};

// Style types with a bool value; their values live as bits of flags_ rather than in fields.
template <class S>
constexpr bool is_flag = std::is_same_v<decltype(S::value), bool>;

}  // namespace

// Values past the array give "?" instead of reading out of range.
std::string_view kind_name(StyleKind kind) noexcept {
    const auto i = static_cast<std::size_t>(kind);
    return i < kind_names.size() ? kind_names[i] : std::string_view("?");
}

std::string_view element_name(ElementKind element) noexcept {
    switch (element) {
        case ElementKind::Table: return "Table";
        case ElementKind::Col: return "Col";
        case ElementKind::Row: return "Row";
        case ElementKind::Cell: return "Cell";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

// Header and Separator on a Table or Cell are refused, as are border colours anywhere but the
// Table.
bool may_assign(StyleKind kind, ElementKind element) noexcept {
    switch (kind) {
        case StyleKind::BorderFg:
        case StyleKind::BorderBg:
            return element == ElementKind::Table;
        case StyleKind::Header:
        case StyleKind::Separator:
            return element == ElementKind::Col || element == ElementKind::Row;
        default:
            return true;
    }
}

// Later entries of the list replace earlier ones of the same kind, as add does.
StyleSet::StyleSet(std::initializer_list<Style> styles) {
    for (const Style& s : styles) add(s);
}

void StyleSet::add(const Style& style) noexcept {
    const StyleKind kind = kind_of(style);
    // The kind is marked present even when a flag's value is false, so an explicit false later
    // overrides a true from an earlier set in overridden_by.
    present_ |= 1u << bit(kind);
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (is_flag<S>) {
                // Setting or clearing the bit makes a re-added flag replace the old value.
                if (s.value) {
                    flags_ |= 1u << bit(kind);
                } else {
                    flags_ &= ~(1u << bit(kind));
                }
            } else if constexpr (std::is_same_v<S, HAlign>) {
                align_ = s.value;
            } else if constexpr (std::is_same_v<S, MinWidth>) {
                min_width_ = s.value;
            } else if constexpr (std::is_same_v<S, MaxWidth>) {
                max_width_ = s.value;
            } else if constexpr (std::is_same_v<S, TextFg>) {
                text_fg_ = s.value;
            } else if constexpr (std::is_same_v<S, TextBg>) {
                text_bg_ = s.value;
            } else if constexpr (std::is_same_v<S, FillBg>) {
                fill_bg_ = s.value;
            } else if constexpr (std::is_same_v<S, BorderFg>) {
                border_fg_ = s.value;
            } else {
                // A style type added to the variant without storage here fails to compile.
                static_assert(std::is_same_v<S, BorderBg>, "every style kind is stored");
                border_bg_ = s.value;
            }
        },
        style);
}

std::optional<Style> StyleSet::find(StyleKind kind) const noexcept {
    if (!has(kind)) return std::nullopt;
    // Read for every kind but used only by the flag cases; bits of non-flag kinds stay zero.
    const bool flag = (flags_ >> bit(kind)) & 1u;
    switch (kind) {
        case StyleKind::HAlign: return HAlign{align_};
        case StyleKind::MinWidth: return MinWidth{min_width_};
        case StyleKind::MaxWidth: return MaxWidth{max_width_};
        case StyleKind::Header: return Header{flag};
        case StyleKind::Separator: return Separator{flag};
        case StyleKind::Bold: return Bold{flag};
        case StyleKind::Italic: return Italic{flag};
        case StyleKind::Underline: return Underline{flag};
        case StyleKind::Blink: return Blink{flag};
        case StyleKind::Strikethrough: return Strikethrough{flag};
        case StyleKind::TextInvert: return TextInvert{flag};
        case StyleKind::TextFg: return TextFg{text_fg_};
        case StyleKind::TextBg: return TextBg{text_bg_};
        case StyleKind::FillBg: return FillBg{fill_bg_};
        case StyleKind::FillInvert: return FillInvert{flag};
        case StyleKind::BorderFg: return BorderFg{border_fg_};
        case StyleKind::BorderBg: return BorderBg{border_bg_};
    }
    // Reached only for a kind outside the enumerators.
    return std::nullopt;
}

StyleSet StyleSet::overridden_by(const StyleSet& later) const noexcept {
    StyleSet merged = *this;
    // Kinds present in `later`; their bits of flags_ and their fields come from `later`, the rest
    // from this set.
    const std::uint32_t taken = later.present_;
    if (taken == 0) return merged;
    const auto from_later = [taken](StyleKind kind) { return (taken >> bit(kind)) & 1u; };
    merged.present_ |= taken;
    // One mask step merges all flags: with Bold true here and Bold false in `later`, the result
    // has Bold present and false.
    merged.flags_ = (flags_ & ~taken) | (later.flags_ & taken);
    // Fields are copied only for present kinds, so absent kinds keep their defaults and equality
    // stays member-wise.
    if (from_later(StyleKind::HAlign)) merged.align_ = later.align_;
    if (from_later(StyleKind::MinWidth)) merged.min_width_ = later.min_width_;
    if (from_later(StyleKind::MaxWidth)) merged.max_width_ = later.max_width_;
    if (from_later(StyleKind::TextFg)) merged.text_fg_ = later.text_fg_;
    if (from_later(StyleKind::TextBg)) merged.text_bg_ = later.text_bg_;
    if (from_later(StyleKind::FillBg)) merged.fill_bg_ = later.fill_bg_;
    if (from_later(StyleKind::BorderFg)) merged.border_fg_ = later.border_fg_;
    if (from_later(StyleKind::BorderBg)) merged.border_bg_ = later.border_bg_;
    return merged;
}

void StyleSet::check_assignable_to(ElementKind element) const {
    // Walks kinds in enum order, so with both Header and BorderFg on a Table the Header fault is
    // the one thrown.
    for (std::size_t k = 0; k < style_kind_count; ++k) {
        const auto kind = static_cast<StyleKind>(k);
        if (has(kind) && !may_assign(kind, element)) {
            std::string message = "cannot assign style ";
            message += kind_name(kind);
            message += " to a ";
            message += element_name(element);
            throw TableFault(message);
        }
    }
}

}  // namespace quib::table
