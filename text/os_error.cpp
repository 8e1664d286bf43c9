// os_error_text through the thread-safe strerror_r.
#include "text/os_error.hpp"

#include <cstring>

namespace quib::text {

std::string os_error_text(int error_number) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    const char* description = ::strerror_r(error_number, buffer, sizeof buffer);
    std::string out = description;
    out += " (os error ";
    out += std::to_string(error_number);
    out += ')';
    return out;
}

}  // namespace quib::text
