// write_summary_facts: the summary's fields, walked as the printed summary walks them, as JSON.
#include "summary_facts.hpp"

#include <string>
#include <string_view>

#include "summary/summary.hpp"

namespace quib::support {
namespace {

// Writes one JSON object per field that the summary shows for the record, each tagged with the
// section title; the callback's trailing string argument is ignored.
template <configuration::IsRecord Record>
void write_facts(std::string_view section, const Record& record, summary::JsonWriter& out) {
    summary::for_each_shown_field(record, [&](const auto& field, const auto& value, const auto& default_value,
                                              const std::string&) {
        out.begin_object();
        out.key("section").string(section).key("key").string(field.key);
        out.key("value").value(value).key("default").value(default_value);
        // The flag uses the summary's own same_value, so it follows the summary's way of comparing
        // a value with its default.
        out.key("differs_from_default").boolean(!summary::same_value(value, default_value));
        out.key("description");
        // A field without a description is written as JSON null, not as an empty string.
        if (field.description != nullptr) {
            out.string(field.description);
        } else {
            out.null();
        }
        out.end_object();
    });
}

}  // namespace

void write_summary_facts(const configuration::Configuration& configuration, summary::JsonWriter& out) {
    // All rows go into one flat array, and each row names its section instead of being nested
    // under it.
    out.begin_array();
    summary::for_each_shown_section(configuration, [&](std::string_view title, const auto& record) {
        write_facts(title, record, out);
        return true;
    });
    out.end_array();
}

}  // namespace quib::support
