// Both forms of strerror_r: the GNU one returns the text (in the buffer or in static storage),
// the POSIX one returns 0 or an error number and writes the text into the buffer.
#include "platform/os_error_text.hpp"

#include <cstring>

namespace quib::platform {
namespace {

[[maybe_unused]] const char* described(const char* text, const char*) noexcept { return text; }
[[maybe_unused]] const char* described(int result, const char* buffer) noexcept {
    return result == 0 ? buffer : nullptr;
}

}  // namespace

std::string os_error_text(int code) {
    char buffer[256] = "";
    if (const char* text = described(::strerror_r(code, buffer, sizeof buffer), buffer); text && *text) return text;
    return "Unknown error " + std::to_string(code);
}

}  // namespace quib::platform
