// Fuzz target: any bytes as a configuration file, through the UTF-8 check, loading and the error
// report, as the module reads a file; and the TOML reader alone on the bytes as they are.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "configuration/loader.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto document = quib::configuration::read_toml(text);
    if (!quib::text::is_valid_utf8(text)) {
        if (document) __builtin_trap();  // bytes that are not UTF-8 never read as a document
        return 0;
    }
    const auto loaded = quib::configuration::parse_configuration(text);
    if (!loaded) {
        const std::string report = loaded.error().render();
        if (report.empty() || report.back() != '\n') __builtin_trap();
    }
    return 0;
}
