// os_error_text through the thread-safe strerror_r, of either form: the GNU one returns the text
// (in the buffer or in static storage), the POSIX one returns 0 or an error number and writes the
// text into the buffer.
#include "text/os_error.hpp"

#include <cstring>

namespace quib::text {
namespace {

[[maybe_unused]] const char* described(const char* text, const char*) noexcept { return text; }
[[maybe_unused]] const char* described(int result, const char* buffer) noexcept {
    return result == 0 ? buffer : nullptr;
}

}  // namespace

std::string os_error_text(int error_number) {
    char buffer[256] = "";
    const char* description = described(::strerror_r(error_number, buffer, sizeof buffer), buffer);
    std::string out = description && *description ? description : "Unknown error " + std::to_string(error_number);
    out += " (os error ";
    out += std::to_string(error_number);
    out += ')';
    return out;
}

}  // namespace quib::text
