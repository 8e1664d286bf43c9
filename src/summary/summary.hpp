// The configuration summary: the heading and one titled table per section, and the same facts
// as data.
#pragma once

#include <optional>
#include <string_view>

#include "configuration/structs.hpp"
#include "summary/section_table.hpp"

namespace quib::summary {

namespace detail {
template <configuration::IsRecord Record, class F>
bool show_section(std::string_view title, const Record& record, F& f) {
    return f(title, record);
}
// A union's section shows the record of its variant.
template <configuration::IsUnion Union, class F>
bool show_section(std::string_view title, const Union& held, F& f) {
    return configuration::visit_variant(held, [&](const auto& record, const auto&) { return f(title, record); });
}
// An optional section is shown only when the file has it.
template <class Record, class F>
bool show_section(std::string_view title, const std::optional<Record>& record, F& f) {
    return !record || show_section(title, *record, f);
}
}  // namespace detail

// Calls f(title, record) for each section that the summary shows, in the order of the root
// table's keys, each titled by its key, until f returns false. False when f stopped it.
template <class F>
bool for_each_shown_section(const configuration::Configuration& configuration, F&& f) {
    bool going = true;
    configuration::for_each_field<configuration::Configuration>([&](const auto& field) {
        going = going && detail::show_section(field.key, configuration.*field.member, f);
    });
    return going;
}

// Prints "\n[Configuration Summary]\n\n", then the sections config, load, build,
// accuracy_analysis (only when the configuration has it) and export, each by print_table.
// False when `print` said stop; nothing is printed after that.
bool print_summary(const configuration::Configuration& configuration, const Print& print);

}  // namespace quib::summary
