// Runs the fuzz target over the files named on the command line (the seed
// corpus, or crash inputs to reproduce), for builds without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern unsigned fatfs_fuzz_mounted;

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s INPUT...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; i++) {
        std::ifstream f(argv[i], std::ios::binary);
        if (!f) {
            fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
            return 1;
        }
        std::vector<uint8_t> data(std::istreambuf_iterator<char>(f), {});
        const unsigned mounted_before = fatfs_fuzz_mounted;
        LLVMFuzzerTestOneInput(data.data(), data.size());
        // The seeds are whole volumes: one that does not mount exercises nothing past the boot sector.
        if (fatfs_fuzz_mounted == mounted_before) {
            fprintf(stderr, "%s: seed %s did not mount\n", argv[0], argv[i]);
            return 1;
        }
        // Every seed also once with its tail cut off, as a truncated card.
        LLVMFuzzerTestOneInput(data.data(), data.size() / 2);
    }
    printf("replayed %d inputs, %u mounted\n", argc - 1, fatfs_fuzz_mounted);
    return 0;
}
