// print_summary: the sections in the order of the root table's keys, each titled by its key.
#include "summary/summary.hpp"

#include <optional>

namespace quib::summary {
namespace {

template <configuration::IsRecord Record>
void print_member(std::string_view title, const Record& record, const Print& print) {
    print_section(title, record, print);
}

// The load section shows the record of its variant.
void print_member(std::string_view title, const configuration::LoadConfig& load, const Print& print) {
    print_section(title, load.onnx(), print);
}

// An optional section is shown only when the file has it.
template <class Record>
void print_member(std::string_view title, const std::optional<Record>& record, const Print& print) {
    if (record) print_member(title, *record, print);
}

}  // namespace

void print_summary(const configuration::Configuration& configuration, const Print& print) {
    print("\n[Configuration Summary]\n\n");
    configuration::for_each_field<configuration::Configuration>(
        [&](const auto& field) { print_member(field.key, configuration.*field.member, print); });
}

}  // namespace quib::summary
