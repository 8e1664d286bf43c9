// Times the summary against the load it follows, in one process, as medians of interleaved
// runs in thread CPU time:
//   explain_bench FILE REPEATS   prints "<load µs> <explain µs> <render µs> <output bytes>": the load
//                                (read, parse, map), the whole explain (load, then the summary written
//                                to fd 1) and the summary alone into a sink that drops it
//   explain_bench scale          prints "<floats> <output bytes> <ns per output byte>" for the export
//                                table alone (600 bytes) and summaries of up to about 120 MB
//   explain_bench once FILE      loads FILE, then renders its summary once into a sink and prints the
//                                output bytes (under callgrind: collect only render_summary)
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "configuration/file_text.hpp"
#include "configuration/loader.hpp"
#include "summary/summary.hpp"

using namespace quib;

namespace {

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

configuration::Configuration load(const std::string& path) {
    auto text = configuration::read_config_text(path);
    if (!text) std::exit(1);
    auto loaded = configuration::parse_configuration(*text);
    if (!loaded) std::exit(1);
    return std::move(*loaded);
}

// Each batch in one gathering write, as the module prints (fd 1 is /dev/null, which takes it whole).
bool write_all(std::span<const std::string_view> pieces) {
    std::vector<iovec> vectors;
    std::size_t asked = 0;
    for (const std::string_view piece : pieces) {
        vectors.push_back({const_cast<char*>(piece.data()), piece.size()});
        asked += piece.size();
        if (vectors.size() == IOV_MAX || &piece == &pieces.back()) {
            if (::writev(STDOUT_FILENO, vectors.data(), static_cast<int>(vectors.size())) != static_cast<ssize_t>(asked)) std::exit(1);
            vectors.clear();
            asked = 0;
        }
    }
    return true;
}

// Counts the bytes of each batch.
std::size_t count_bytes(std::span<const std::string_view> pieces) {
    std::size_t bytes = 0;
    for (const std::string_view piece : pieces) bytes += piece.size();
    return bytes;
}

// Bytes of the summary, rendered into a sink that only counts.
std::size_t render_dropped(const configuration::Configuration& configuration) {
    std::size_t bytes = 0;
    summary::print_summary(configuration, [&](std::span<const std::string_view> pieces) {
        bytes += count_bytes(pieces);
        return true;
    });
    return bytes;
}

}  // namespace

// The summary of a loaded configuration, rendered once into a sink that only counts. Not inlined,
// so that callgrind can count exactly this function (--toggle-collect=render_summary).
extern "C" __attribute__((noinline)) std::size_t render_summary(const configuration::Configuration* configuration) {
    return render_dropped(*configuration);
}

namespace {

int compare(const std::string& path, int repeats) {
    std::vector<double> loads, explains, renders;
    std::size_t bytes = 0;
    for (int i = 0; i < repeats; ++i) {
        double start = thread_seconds();
        { const auto configuration = load(path); }
        loads.push_back(thread_seconds() - start);

        start = thread_seconds();
        {
            const auto configuration = load(path);
            summary::print_summary(configuration, write_all);
        }
        explains.push_back(thread_seconds() - start);

        const auto configuration = load(path);
        start = thread_seconds();
        bytes = render_dropped(configuration);
        renders.push_back(thread_seconds() - start);
    }
    std::fprintf(stderr, "%.3f %.3f %.3f %zu\n", median(loads) * 1e6, median(explains) * 1e6, median(renders) * 1e6,
                 bytes);
    return 0;
}

int scale() {
    // The export section alone is the smallest table (about 600 bytes); then whole summaries.
    {
        configuration::ExportConfig export_;
        std::vector<double> times;
        std::size_t bytes = 0;
        for (int i = 0; i < 2000; ++i) {
            const double start = thread_seconds();
            bytes = 0;
            summary::print_section("export", export_, [&](std::span<const std::string_view> pieces) {
                bytes += count_bytes(pieces);
                return true;
            });
            times.push_back(thread_seconds() - start);
        }
        std::fprintf(stderr, "- %zu %.4f\n", bytes, median(times) * 1e9 / static_cast<double>(bytes));
    }
    for (std::size_t floats = 1; floats <= 100'000; floats *= 10) {
        configuration::Configuration configuration;
        configuration.config.mean_values.emplace(floats, 123.456f);
        const int repeats = floats < 100'000 ? 200 : floats < 1'000'000 ? 20 : 3;
        std::vector<double> times;
        std::size_t bytes = 0;
        for (int i = 0; i < repeats; ++i) {
            const double start = thread_seconds();
            bytes = render_dropped(configuration);
            times.push_back(thread_seconds() - start);
        }
        std::fprintf(stderr, "%zu %zu %.4f\n", floats, bytes, median(times) * 1e9 / static_cast<double>(bytes));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "scale") return scale();
    if (argc == 3 && std::string(argv[1]) == "once") {
        const auto configuration = load(argv[2]);
        std::printf("%zu\n", render_summary(&configuration));
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: explain_bench FILE REPEATS | explain_bench scale | explain_bench once FILE\n");
        return 2;
    }
    return compare(argv[1], std::max(1, std::atoi(argv[2])));
}
