// Benchmark of the console renderer: time per output byte for small and large tables and for
// one very large cell, to show that rendering cost grows linearly with the text.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "table/console_renderer.hpp"
#include "table/table.hpp"

using namespace quib::table;

namespace {

// Five columns of text of mixed lengths, a few of them non-ASCII and multi-line, as a
// configuration summary would have.
Table wide_table(std::size_t rows) {
    Table t;
    t.add_row(Row({"Key", "Value", "Default", "Set by User?", "Description"}));
    for (std::size_t i = 0; i < rows - 1; ++i) {
        const std::string n = std::to_string(i);
        t.add_row(Row({"key_" + n, "[" + n + ", " + std::to_string(i * 7 % 1000) + "]", "null",
                       i % 3 == 0 ? "yes" : "no",
                       i % 10 == 0 ? "Längere Beschreibung des Schlüssels " + n + "\nmit zweiter Zeile"
                                   : "Description of key number " + n}));
    }
    return t;
}

// One cell of about `bytes` bytes: lines of words.
Table big_cell(std::size_t bytes, StyleSet cell_styles) {
    std::string text;
    text.reserve(bytes + 128);
    std::size_t word = 0;
    while (text.size() < bytes) {
        for (int w = 0; w < 12; ++w) {
            text += "word";
            text += std::to_string(word++ % 1000);
            text += ' ';
        }
        text.back() = '\n';
    }
    Table t;
    t.add_row(Row({Cell(Text{std::move(text)}, cell_styles)}, {}));
    return t;
}

struct Result {
    std::size_t bytes;
    double seconds;  // best of the repetitions
};

Result time_render(const Table& table, int repetitions) {
    const ConsoleRenderer renderer(BorderSet::double_frame);
    Result r{0, 1e30};
    for (int i = 0; i < repetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::string text = renderer.render(table);
        const auto stop = std::chrono::steady_clock::now();
        r.bytes = text.size();
        r.seconds = std::min(r.seconds, std::chrono::duration<double>(stop - start).count());
    }
    return r;
}

double report(const char* name, const Result& r) {
    const double ns_per_byte = r.seconds * 1e9 / static_cast<double>(r.bytes);
    std::printf("%-36s %12zu bytes %10.3f ms %8.3f ns/byte\n", name, r.bytes, r.seconds * 1e3,
                ns_per_byte);
    return ns_per_byte;
}

}  // namespace

int main() {
    const double small = report("5 columns, 1 000 rows", time_render(wide_table(1'000), 50));
    const double large = report("5 columns, 100 000 rows", time_render(wide_table(100'000), 5));
    const double cell = report("one 10 MB cell", time_render(big_cell(10'000'000, {}), 5));
    const double wrapped =
        report("one 10 MB cell, MaxWidth 40", time_render(big_cell(10'000'000, {MaxWidth{40}}), 5));
    (void)cell;
    (void)wrapped;
    const double ratio = large / small;
    std::printf("per-byte time, 100 000 rows / 1 000 rows: %.2f (%s 2)\n", ratio,
                ratio <= 2.0 ? "within" : "NOT within");
    return 0;
}
