// Writes the fuzz corpus's seeds, SER files of every layout the reader knows, into a folder:
//   make_ser_seeds <folder>

#include "tests/fuzz/SerSamples.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    for (const nightcomb::SerSample& s : nightcomb::ser_seed_samples()) {
        const std::string path = std::string(argv[1]) + "/" + s.name + ".ser";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(s.bytes.data(), static_cast<std::streamsize>(s.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "%s: cannot be written\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
