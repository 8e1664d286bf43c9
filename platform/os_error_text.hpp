// The C library's description of an error number, whichever strerror_r the C library declares.
#pragma once

#include <string>

namespace quib::platform {

// strerror_r's text for `code` ("No such file or directory"); for a number the C library does
// not describe, its own "Unknown error" text, or "Unknown error <code>" where it gives none.
std::string os_error_text(int code);

}  // namespace quib::platform
