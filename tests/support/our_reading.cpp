// The JSON envelope of our reader's result for the differential comparison.
#include "our_reading.hpp"

#include <cstdint>

#include "tagged_json.hpp"
#include "summary/json_writer.hpp"
#include "text/utf8.hpp"

namespace quib::oracle {

std::string our_reading(std::string_view bytes) {
    // Bytes that are not UTF-8 get an answer before any parsing, so that envelope has no message
    // or offset.
    if (!text::is_valid_utf8(bytes)) return R"({"utf8":false})";
    auto document = toml::tagged_json(bytes);
    if (document) return R"({"document":)" + *document + "}";
    const toml::ParseError& error = document.error();
    summary::JsonWriter out;
    out.begin_object().key("error").begin_object().key("message").string(error.message).key("at");
    // Only the start of the error's span is written as "at"; its end is dropped.
    out.value(static_cast<std::uint64_t>(error.span.start));
    return out.end_object().end_object().text();
}

}  // namespace quib::oracle
