// Prints our reader's envelope (our_reading.hpp) for the bytes of a file, for tests that compare
// it with tomli.
//   tagged_json_dump FILE
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "our_reading.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tagged_json_dump FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string envelope = quib::oracle::our_reading(bytes);
    std::fwrite(envelope.data(), 1, envelope.size(), stdout);
    return std::ferror(stdout) ? 1 : 0;
}
