// print_summary: the sections in the order of the root table's keys, each titled by its key.
#include "summary/summary.hpp"

#include <optional>

namespace quib::summary {
namespace {

template <configuration::IsRecord Record>
bool print_member(std::string_view title, const Record& record, const Print& print) {
    return print_section(title, record, print);
}

// The load section shows the record of its variant.
bool print_member(std::string_view title, const configuration::LoadConfig& load, const Print& print) {
    return print_section(title, load.onnx(), print);
}

// An optional section is shown only when the file has it.
template <class Record>
bool print_member(std::string_view title, const std::optional<Record>& record, const Print& print) {
    return !record || print_member(title, *record, print);
}

}  // namespace

bool print_summary(const configuration::Configuration& configuration, const Print& print) {
    bool going = print("\n[Configuration Summary]\n\n");
    configuration::for_each_field<configuration::Configuration>([&](const auto& field) {
        going = going && print_member(field.key, configuration.*field.member, print);
    });
    return going;
}

}  // namespace quib::summary
