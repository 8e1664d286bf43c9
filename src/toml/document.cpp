// The Document's reading functions that are more than an accessor.
#include "toml/document.hpp"

namespace quib::toml {
namespace {

// Decimal text of a wide integer, with a leading "-" when negative.
std::string decimal_text(const WideInteger& value) {
    char digits[48];
    char* p = digits + sizeof digits;
    unsigned __int128 m = value.magnitude;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
    } while (m != 0);
    if (value.negative) *--p = '-';
    return std::string(p, digits + sizeof digits);
}

}  // namespace

std::string Document::integer_text(const Node& node) const {
    switch (node.kind()) {
        case NodeKind::Integer:
            return std::to_string(integer(node));
        case NodeKind::Unsigned:
            return std::to_string(unsigned_integer(node));
        default:
            return decimal_text(wide_integer(node));
    }
}

const Entry* Document::find(const Node& table, std::string_view name) const noexcept {
    for (const Entry& entry : entries(table)) {
        if (key(entry) == name) return &entry;
    }
    return nullptr;
}

}  // namespace quib::toml
