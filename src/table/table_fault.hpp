// The one exception type of the table library: a broken invariant or a request it cannot honour.
#pragma once

#include <stdexcept>
#include <string>

namespace quib::table {

// Thrown for internal faults ("table cannot be empty", "cannot assign style HAlign to a Table",
// "internal error: entered unreachable code"). `what()` is exactly the fault's message. Apart
// from std::bad_alloc, no other exception leaves the library's functions.
class TableFault : public std::logic_error {
public:
    explicit TableFault(const std::string& message) : std::logic_error(message) {}
    explicit TableFault(const char* message) : std::logic_error(message) {}
};

}  // namespace quib::table
