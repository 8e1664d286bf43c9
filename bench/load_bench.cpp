// Times the configuration load (read, parse, map, validate) against the reader's bare parse.
//   load_bench ours|bare FILE REPEATS   prints the median time of one run in microseconds
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "configuration/file_text.hpp"
#include "configuration/loader.hpp"
#include "toml/reader.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: load_bench ours|bare FILE REPEATS\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string path = argv[2];
    const int repeats = std::max(1, std::atoi(argv[3]));
    // The bare parse gets the text already in memory; our load reads the file itself.
    const std::string text = mode == "ours" ? std::string() : *quib::configuration::read_config_text(path);
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        bool ok;
        if (mode == "bare") {
            ok = quib::toml::read_toml(text).has_value();
        } else if (mode == "read") {
            ok = quib::configuration::read_config_text(path).has_value();
        } else {
            auto loaded = quib::configuration::read_config_text(path);
            ok = loaded && quib::configuration::parse_configuration(*loaded).has_value();
        }
        const auto stop = std::chrono::steady_clock::now();
        if (!ok) {
            std::fprintf(stderr, "load failed\n");
            return 1;
        }
        times.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    std::printf("%.3f\n", times[times.size() / 2]);
    return 0;
}
