// The bare TOML reader on a file's text, for instruction counts and time per byte.
//   reader_bench once FILE            reads the text once (under callgrind: collect only read_document)
//   reader_bench time FILE REPEATS    prints the median thread CPU time of one read, in nanoseconds
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/file_text.hpp"
#include "configuration/toml_document.hpp"

// One read of the whole text into the reader's document, which is freed again. Not inlined, so
// that callgrind can count exactly this function (--toggle-collect=read_document).
extern "C" __attribute__((noinline)) bool read_document(const char* data, std::size_t size) {
    return quib::configuration::read_toml(std::string_view(data, size)).has_value();
}

namespace {

long long thread_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc >= 3 ? argv[1] : "";
    if (!(mode == "once" && argc == 3) && !(mode == "time" && argc == 4)) {
        std::fprintf(stderr, "usage: reader_bench once FILE | reader_bench time FILE REPEATS\n");
        return 2;
    }
    const auto text = quib::configuration::read_config_text(argv[2], quib::configuration::never_stop);
    if (!text) {
        std::fprintf(stderr, "%s: %s\n", argv[2], text.error().text().c_str());
        return 1;
    }
    const int repeats = mode == "once" ? 1 : std::max(1, std::atoi(argv[3]));
    std::vector<long long> times;
    for (int i = 0; i < repeats; ++i) {
        const long long start = thread_cpu_ns();
        if (!read_document(text->data(), text->size())) {
            std::fprintf(stderr, "%s does not read\n", argv[2]);
            return 1;
        }
        times.push_back(thread_cpu_ns() - start);
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    if (mode == "time") std::printf("%lld\n", times[times.size() / 2]);
    return 0;
}
