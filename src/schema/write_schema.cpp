// Build step: writes the document schema of the configuration to the file named by the one
// argument, for installation with the command-line package.
#include <cstdio>
#include <fstream>

#include "schema/document_schema.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: write_schema OUTPUT.json\n", stderr);
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << quib::schema::document_schema_text() << '\n';
    out.close();
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
