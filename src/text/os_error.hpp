// The text of an OS error number as messages show it.
#pragma once

#include <string>

namespace quib::text {

// "<C library text> (os error <n>)", for instance "No such file or directory (os error 2)"; for a
// number the C library does not describe, its "Unknown error" text, or "Unknown error <n>".
std::string os_error_text(int error_number);

}  // namespace quib::text
