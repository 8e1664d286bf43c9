// The bare TOML reader on a file's text, for instruction counts and time per byte.
//   reader_bench once FILE...         reads the text of each file once (under callgrind: collect only read_document)
//   reader_bench scale ROUNDS FILE... reads the files in turn, ROUNDS times over, and prints per file
//                                     the median thread CPU time per byte, in nanoseconds; each turn
//                                     reads a small file as often as it takes to make 64 MB
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/file_text.hpp"
#include "toml/reader.hpp"

// One read of the whole text into the reader's document, which is freed again. Not inlined, so
// that callgrind can count exactly this function (--toggle-collect=read_document).
extern "C" __attribute__((noinline)) bool read_document(const char* data, std::size_t size) {
    return quib::toml::read_toml(std::string_view(data, size)).has_value();
}

namespace {

long long thread_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

}  // namespace

// Interleaved rounds of turns of like length, so that a machine that slows down or speeds up, for
// a moment or over the run, touches every size alike.
int scale(int rounds, int count, char** paths) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        auto text = quib::configuration::read_config_text(paths[i]);
        if (!text) {
            std::fprintf(stderr, "%s: %s\n", paths[i], text.error().text().c_str());
            return 1;
        }
        texts.push_back(std::move(*text));
    }
    std::vector<std::vector<double>> per_byte(texts.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const std::string& text = texts[i];
            const std::size_t reads = std::max<std::size_t>(1, (std::size_t{64} << 20) / std::max<std::size_t>(1, text.size()));
            const long long start = thread_cpu_ns();
            for (std::size_t r = 0; r < reads; ++r) {
                if (!read_document(text.data(), text.size())) {
                    std::fprintf(stderr, "%s does not read\n", paths[i]);
                    return 1;
                }
            }
            per_byte[i].push_back(static_cast<double>(thread_cpu_ns() - start) / static_cast<double>(reads * text.size()));
        }
    }
    for (std::vector<double>& values : per_byte) {
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        std::printf("%.4f\n", values[values.size() / 2]);
    }
    return 0;
}

int main(int argc, char** argv) {
    const std::string mode = argc >= 3 ? argv[1] : "";
    if (mode == "scale" && argc >= 4) return scale(std::max(1, std::atoi(argv[2])), argc - 3, argv + 3);
    if (mode != "once") {
        std::fprintf(stderr, "usage: reader_bench once FILE... | reader_bench scale ROUNDS FILE...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const auto text = quib::configuration::read_config_text(argv[i]);
        if (!text) {
            std::fprintf(stderr, "%s: %s\n", argv[i], text.error().text().c_str());
            return 1;
        }
        if (!read_document(text->data(), text->size())) {
            std::fprintf(stderr, "%s does not read\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
