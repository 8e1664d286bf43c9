// A small writer of JSON text for the summary's facts and the document schema: members in the
// order they are written, compact or indented.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "summary/cell_text.hpp"

namespace quib::summary {

// Writes one JSON value. Every member of an object is a key() followed by one value; the writer
// puts the commas, colons and (when indenting) the line breaks.
class JsonWriter {
public:
    // Compact text without blanks when `indent` is 0; otherwise each member and element on a
    // line of its own, `indent` more spaces per level, and ": " after each key.
    explicit JsonWriter(int indent = 0) : indent_(indent) {}

    JsonWriter& begin_object() { return open('{'); }
    JsonWriter& end_object() { return close('}'); }
    JsonWriter& begin_array() { return open('['); }
    JsonWriter& end_array() { return close(']'); }

    // The name of the next member of the open object.
    JsonWriter& key(std::string_view name);

    // A string; bytes that are not well-formed UTF-8 become U+FFFD, so the text always is.
    JsonWriter& string(std::string_view text);
    JsonWriter& boolean(bool value);
    JsonWriter& null();

    // A field value in its compact JSON text (append_json_text): the summary's numbers, lists on
    // one line.
    template <class T>
    JsonWriter& value(const T& field_value) {
        before_value();
        append_json_text(out_, field_value);
        return *this;
    }

    // The text written so far.
    const std::string& text() const { return out_; }

private:
    JsonWriter& open(char bracket);
    JsonWriter& close(char bracket);
    void before_value();
    void new_line();

    std::string out_;
    int indent_;
    std::vector<bool> has_members_;  // per open object or array
    bool after_key_ = false;
};

}  // namespace quib::summary
