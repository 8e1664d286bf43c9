// Benchmark of the console renderer: time per output byte for small and large tables and for
// one very large cell, to show that rendering cost grows linearly with the text.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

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
    std::size_t bytes = 0;
    double seconds = 1e30;  // best of the repetitions
};

// Renders every table once per repetition; the best repetition counts.
Result time_render(const std::vector<Table>& tables, int repetitions) {
    const ConsoleRenderer renderer(BorderSet::double_frame);
    Result r;
    for (int i = 0; i < repetitions; ++i) {
        std::size_t bytes = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const Table& table : tables) {
            const std::string text = renderer.render(table);
            bytes += text.size();
        }
        const auto stop = std::chrono::steady_clock::now();
        r.bytes = bytes;
        r.seconds = std::min(r.seconds, std::chrono::duration<double>(stop - start).count());
    }
    return r;
}

std::vector<Table> tables(std::size_t count, const std::function<Table()>& make) {
    std::vector<Table> result;
    for (std::size_t i = 0; i < count; ++i) result.push_back(make());
    return result;
}

double report(const char* name, const Result& r) {
    const double ns_per_byte = r.seconds * 1e9 / static_cast<double>(r.bytes);
    std::printf("%-44s %10zu bytes %9.3f ms %7.3f ns/byte\n", name, r.bytes, r.seconds * 1e3,
                ns_per_byte);
    return ns_per_byte;
}

}  // namespace

int main() {
    // Keep freed buffers in the process, whatever their size, so that every repetition of every
    // case writes into memory that is already mapped, as small renders always do. Otherwise the
    // large cases alone pay the kernel for mapping fresh pages on every render.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);

    const auto small_table = [] { return wide_table(1'000); };
    // The same small table over and over: its cells and its text stay in the processor's cache.
    const double small_hot = report("5 columns, 1 000 rows (one table)",
                                    time_render(tables(1, small_table), 200));
    // 100 different small tables, as much input as the large table: read from main memory.
    const double small_cold = report("5 columns, 1 000 rows (100 tables)",
                                     time_render(tables(100, small_table), 5));
    const double large = report("5 columns, 100 000 rows",
                                time_render(tables(1, [] { return wide_table(100'000); }), 10));
    report("one 10 MB cell", time_render(tables(1, [] { return big_cell(10'000'000, {}); }), 5));
    report("one 10 MB cell, MaxWidth 40",
           time_render(tables(1, [] { return big_cell(10'000'000, {MaxWidth{40}}); }), 5));

    const auto verdict = [](double ratio) { return ratio <= 2.0 ? "within" : "NOT within"; };
    std::printf("per-byte time, 100 000 rows / 1 000 rows (one table):  %.2f (%s 2)\n",
                large / small_hot, verdict(large / small_hot));
    std::printf("per-byte time, 100 000 rows / 1 000 rows (100 tables): %.2f (%s 2)\n",
                large / small_cold, verdict(large / small_cold));
    return 0;
}
