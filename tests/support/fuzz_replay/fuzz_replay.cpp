#include "fuzz_replay.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::filesystem::path> inputs_named(int argc, char** argv) {
    std::vector<std::filesystem::path> found;
    for(int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if(arg.empty() || arg[0] == '-') continue;
        std::error_code error;
        if(std::filesystem::is_directory(arg, error)) {
            std::vector<std::filesystem::path> in_folder;
            for(const auto& entry : std::filesystem::directory_iterator(arg, error))
                if(entry.is_regular_file(error)) in_folder.push_back(entry.path());
            // Directory order is the filesystem's: sorted, a failure names the same input every run.
            std::sort(in_folder.begin(), in_folder.end());
            found.insert(found.end(), in_folder.begin(), in_folder.end());
        } else if(std::filesystem::is_regular_file(arg, error)) {
            found.emplace_back(arg);
        }
    }
    return found;
}

// As libFuzzer hands an input over: in an allocation of exactly its size
// (never null, even when empty), so a read past its end shows.
void run_copy(int (*callback)(const uint8_t*, size_t), const std::vector<uint8_t>& data) {
    const std::unique_ptr<uint8_t[]> copy(new uint8_t[data.size()]);
    std::copy(data.begin(), data.end(), copy.get());
    callback(copy.get(), data.size());
}

}  // namespace

extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*callback)(const uint8_t* data, size_t size)) {
    if(LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(argc, argv);
    const std::vector<std::filesystem::path> files = inputs_named(*argc, *argv);
    // libFuzzer starts with the empty input too; a corpus made by a tool that
    // is missing here leaves only that one.
    run_copy(callback, {});
    if(files.empty()) std::fprintf(stderr, "%s: no input files in the folders named; ran the empty input\n", (*argv)[0]);
    for(const std::filesystem::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        if(!in) {
            std::fprintf(stderr, "%s: cannot read %s\n", (*argv)[0], file.c_str());
            return 1;
        }
        run_copy(callback, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    }
    std::fprintf(stderr, "%s: %zu inputs ran\n", (*argv)[0], files.size() + 1);
    // As libFuzzer does once its runs are done: a target that runs the driver
    // on a device thread counts the device run's end as a fault.
    std::exit(0);
}
