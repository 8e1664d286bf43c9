// print_summary and write_summary_facts: the sections in the order of the root table's keys,
// each titled by its key.
#include "summary/summary.hpp"

#include <string>

namespace quib::summary {
namespace {

template <configuration::IsRecord Record>
void write_facts(std::string_view section, const Record& record, JsonWriter& out) {
    for_each_shown_field(record, [&](const auto& field, const auto& value, const auto& default_value,
                                     const std::string&) {
        out.begin_object();
        out.key("section").string(section).key("key").string(field.key);
        out.key("value").value(value).key("default").value(default_value);
        out.key("set_by_user").boolean(!same_value(value, default_value));
        out.key("description");
        if (field.description != nullptr) {
            out.string(field.description);
        } else {
            out.null();
        }
        out.end_object();
    });
}

}  // namespace

bool print_summary(const configuration::Configuration& configuration, const Print& print) {
    return print("\n[Configuration Summary]\n\n") &&
           for_each_shown_section(configuration, [&](std::string_view title, const auto& record) {
               return print_section(title, record, print);
           });
}

void write_summary_facts(const configuration::Configuration& configuration, JsonWriter& out) {
    out.begin_array();
    for_each_shown_section(configuration, [&](std::string_view title, const auto& record) {
        write_facts(title, record, out);
        return true;
    });
    out.end_array();
}

}  // namespace quib::summary
