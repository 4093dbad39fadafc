/*
 * Builds the test archive for the extraction benchmarks and supplies their timing, shell and
 * printing helpers. A generated file tree is packed by the host's tar and gzip, and the returned
 * record carries the archive's path together with the unpacked byte count that the rates are based
 * on. Timed work goes through one best-of-three helper, and shell commands go through one runner
 * that ends the process on a nonzero status. The archive has to be made before the host's
 * unpacking can be timed.
 */
#include "bench_archive.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace {

uint64_t make_tree(const fs::path& dir, uint64_t total) {
    // The fixed seed gives the same sequence of random numbers on each run.
    std::mt19937_64 rng(2026);
    const std::string words[] = {"update ", "frame ", "resource ", "{\"name\": ", "0x1F, ", "\n"};
    uint64_t made = 0;
    for (int i = 0; made < total; i++) {
        // The size is capped by what is left, so the last file may be under 1 KiB and the sizes
        // add up to exactly total.
        const size_t size = std::min<uint64_t>(1024 + rng() % (2u << 20), total - made);
        std::vector<uint8_t> data;
        data.reserve(size);
        switch (i % 3) {
        case 0:
            while (data.size() < size) {
                const std::string& w = words[rng() % 6];
                data.insert(data.end(), w.begin(), w.end());
            }
            break;
        case 1:
            while (data.size() < size) data.push_back(static_cast<uint8_t>(rng()));
            break;
        default:
            while (data.size() < size) data.insert(data.end(), 1 + rng() % 64, static_cast<uint8_t>(rng() % 4));
            break;
        }
        // Words and runs are appended whole and may overshoot; a run by up to 63 bytes. Cutting
        // back to size keeps the sum exact.
        data.resize(size);
        // Content goes by i % 3 and directory by i % 7, so each directory gets a mix: file 8 holds
        // runs and lies in set1.
        const fs::path path = dir / ("set" + std::to_string(i % 7)) / ("file" + std::to_string(i) + ".bin");
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
        made += size;
    }
    return made;
}

}  // namespace

BenchArchive bench_archive_make(const fs::path& dir, uint64_t megabytes) {
    const uint64_t plain = make_tree(dir / "src", megabytes * 1000000);
    const fs::path path = dir / "archive.tar.gz";
    // The archive lies beside src and not in it, so tar does not pack its own output.
    bench_run("tar -C '" + (dir / "src").string() + "' -cf - . | gzip -6 > '" + path.string() + "'");
    return {path, plain};
}

double bench_tar_x_seconds(const BenchArchive& archive, const fs::path& out) {
    return bench_seconds([&] {
        // Each run unpacks into an empty directory. The clearing is inside the timed span, and the
        // last run's tree stays for the caller to compare.
        fs::remove_all(out);
        fs::create_directories(out);
        bench_run("gzip -dc '" + archive.path.string() + "' | tar -C '" + out.string() + "' -xf -");
    });
}

// The work is run three times, so it must reset whatever it leaves behind or adds up.
double bench_seconds(const std::function<void()>& work) {
    double best = 1e9;
    for (int i = 0; i < 3; i++) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

double bench_mb_per_s(uint64_t bytes, double seconds) { return bytes / 1e6 / seconds; }

// Holds the whole file in memory; one that cannot be opened gives an empty vector.
std::vector<uint8_t> bench_read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void bench_run(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status != 0) {
        std::fprintf(stderr, "failed (%d): %s\n", status, command.c_str());
        std::exit(1);
    }
}


// The ratio of speeds is the inverse ratio of times: 2 s for ours against 3 s for theirs prints
// 1.50.
void bench_row(const char* what, uint64_t bytes, double ours_seconds, double their_seconds, const char* who) {
    std::printf("%-22s ours %8.1f MB/s   %-16s %8.1f MB/s   ours/theirs %.2f\n", what, bench_mb_per_s(bytes, ours_seconds), who,
                bench_mb_per_s(bytes, their_seconds), their_seconds / ours_seconds);
}
