// The builder's set-up and its memory budget.
#include "toml/document_builder.hpp"

namespace quib::toml {

DocumentBuilder::DocumentBuilder(std::string_view text) {
    d_.text_ = text;
    d_.entries_.push_back(Entry{});  // index 0 ends a list
    add_table();
    push(table(0, 0, 0));
}

void DocumentBuilder::budget_by(memory::MemoryBudget* budget) {
    d_.nodes_.budget_by(budget);
    d_.entries_.budget_by(budget);
    d_.tables_.budget_by(budget);
    d_.wide_.budget_by(budget);
    d_.pool_.budget_by(budget);
}

}  // namespace quib::toml
