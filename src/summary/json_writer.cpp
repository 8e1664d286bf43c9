// JsonWriter: separators and indentation around the summary's JSON texts.
#include "summary/json_writer.hpp"

#include "text/utf8.hpp"

namespace quib::summary {

// The indent is one step per open object or array: with indent 2 and two levels open, the line
// starts with 4 spaces.
void JsonWriter::new_line() {
    out_ += '\n';
    out_.append(has_members_.size() * static_cast<std::size_t>(indent_), ' ');
}

// A value right after a key takes no separator, and a top-level value takes none either. Inside a
// container, every member after the first is preceded by a comma, and each member starts a new
// line when indenting.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_members_.empty()) return;
    if (has_members_.back()) out_ += ',';
    has_members_.back() = true;
    if (indent_ > 0) new_line();
}

JsonWriter& JsonWriter::open(char bracket) {
    before_value();
    out_ += bracket;
    has_members_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
    // The level is popped before the line break, so the closing bracket lines up with its opener.
    // An empty container closes on the same line, as "{}".
    const bool had_members = has_members_.back();
    has_members_.pop_back();
    if (had_members && indent_ > 0) new_line();
    out_ += bracket;
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    // The key goes through string(), so it gets the same separator and U+FFFD handling as a value.
    // after_key_ is set afterwards so the next value skips the separator.
    string(name);
    out_ += indent_ > 0 ? ": " : ":";
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    before_value();
    if (text::is_valid_utf8(text)) {
        append_quoted(out_, text);
        return *this;
    }
    std::string replaced;
    // Decodes and re-encodes one code point at a time, advancing by the length decode_code_point
    // reports.
    for (std::size_t i = 0; i < text.size();) {
        const text::DecodedCodePoint decoded = text::decode_code_point(text, i);
        text::append_utf8(replaced, decoded.code_point);
        i += decoded.length;
    }
    append_quoted(out_, replaced);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    before_value();
    append_json_text(out_, value);
    return *this;
}

JsonWriter& JsonWriter::null() {
    before_value();
    out_ += "null";
    return *this;
}

}  // namespace quib::summary
