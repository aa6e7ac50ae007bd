// Build step: writes the sample document to the path given as the only argument.
#include "engine/sample/SampleDocument.h"
#include "platform/FileIO.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.pdf\n", argv[0]);
        return 2;
    }
    auto written = platform::FileIO::writeAtomic(argv[1], sampleDocument());
    if (!written.ok) {
        std::fprintf(stderr, "%s: could not write %s: %s\n", argv[0], argv[1],
                     written.error.c_str());
        return 1;
    }
    return 0;
}
