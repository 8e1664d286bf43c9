// tagged_json: the reader's tree written out without recursion, tables in document order.
#include "tagged_json.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include "toml/reader.hpp"

namespace quib::toml {
namespace {

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\u00";
            // The high four bits come first, then the low four.
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    out += '"';
}

std::string float_text(double v) {
    if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buffer[32];
    // to_chars with no precision gives the shortest text that reads back to the same double, so
    // 0.1 stays "0.1".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

// Date-times as written, with the separator and the zone letter in upper case.
std::string date_time_text(std::string_view literal) {
    std::string out(literal);
    // The check on out[4] limits this to literals that start with a date: "1979-05-27 07:32"
    // becomes "1979-05-27T07:32", while a time such as "07:32:00.1234" has '2' at index 4 and is
    // left alone.
    if (out.size() > 10 && out[4] == '-' && (out[10] == ' ' || out[10] == 't')) out[10] = 'T';
    if (!out.empty() && out.back() == 'z') out.back() = 'Z';
    return out;
}

const char* type_name(NodeKind kind) {
    switch (kind) {
        case NodeKind::String: return "string";
        case NodeKind::Integer:
        case NodeKind::Unsigned:
        case NodeKind::WideInteger: return "integer";
        case NodeKind::Float: return "float";
        case NodeKind::Boolean: return "bool";
        case NodeKind::OffsetDateTime: return "datetime";
        case NodeKind::LocalDateTime: return "datetime-local";
        case NodeKind::LocalDate: return "date-local";
        case NodeKind::LocalTime: return "time-local";
        default: return "";
    }
}

void append_scalar(std::string& out, const Document& d, const Node& node) {
    out += "{\"type\": \"";
    out += type_name(node.kind());
    out += "\", \"value\": ";
    switch (node.kind()) {
        case NodeKind::String: append_json_string(out, d.string(node)); break;
        case NodeKind::Integer:
        case NodeKind::Unsigned:
        // Integers come from the document's integer text, so wide values keep every digit that a
        // double would lose.
        case NodeKind::WideInteger: append_json_string(out, d.integer_text(node)); break;
        case NodeKind::Float: append_json_string(out, float_text(d.floating(node))); break;
        case NodeKind::Boolean: append_json_string(out, d.boolean(node) ? "true" : "false"); break;
        // The remaining kinds reaching here are the date-time kinds, written from their literal.
        default: append_json_string(out, date_time_text(d.literal(node))); break;
    }
    out += '}';
}

// An open table or array while writing: where its walk stands.
struct Open {
    const Node* container;
    Document::Entries::iterator next_entry;  // tables
    std::size_t next_element;                // arrays
    // Stays true until the first child is written, so ", " goes only between children.
    bool first;
};

}  // namespace

std::expected<std::string, ParseError> tagged_json(std::string_view text) {
    auto document = read_toml(text);
    if (!document) return std::unexpected(std::move(document.error()));
    const Document& d = *document;
    std::string out;
    std::vector<Open> stack;
    const auto open = [&](const Node& node) {
        const bool table = node.kind() == NodeKind::Table;
        out += table ? '{' : '[';
        // An array frame holds a default iterator that is never read; a table frame starts at its
        // first entry.
        stack.push_back(Open{&node, table ? d.entries(node).begin() : Document::Entries::iterator{}, 0, true});
    };
    open(d.root());
    while (!stack.empty()) {
        // This reference may dangle once open() pushes, because push_back can reallocate the
        // stack; for that reason top.first is set before open() is called.
        Open& top = stack.back();
        const Node* next = nullptr;
        if (top.container->kind() == NodeKind::Table) {
            if (top.next_entry != d.entries(*top.container).end()) {
                const Entry& entry = *top.next_entry;
                ++top.next_entry;
                if (!top.first) out += ", ";
                append_json_string(out, d.key(entry));
                out += ": ";
                next = &d.value(entry);
            }
        } else {
            // The elements are fetched again on every pass, and next_element marks the resume
            // point.
            const auto elements = d.elements(*top.container);
            if (top.next_element < elements.size()) {
                if (!top.first) out += ", ";
                next = &elements[top.next_element++];
            }
        }
        if (!next) {
            // Closing the container and popping it lets the next pass resume the parent where it
            // stopped.
            out += top.container->kind() == NodeKind::Table ? '}' : ']';
            stack.pop_back();
            continue;
        }
        top.first = false;
        if (next->kind() == NodeKind::Table || next->kind() == NodeKind::Array) {
            open(*next);
        } else {
            append_scalar(out, d, *next);
        }
    }
    return out;
}

}  // namespace quib::toml
