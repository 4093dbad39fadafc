// What the toolbox benchmarks share: a resource-like tree packed by GNU tar
// and gzip, the host tools' time to unpack it, timing and the result rows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct BenchArchive {
    std::filesystem::path path;  // <dir>/archive.tar.gz
    uint64_t plain_bytes;        // bytes in the packed files
};

// Files of 1 KiB to 2 MiB (text, random, long runs) totalling `megabytes`
// (10^6 bytes) below <dir>/src, packed into <dir>/archive.tar.gz.
BenchArchive bench_archive_make(const std::filesystem::path& dir, uint64_t megabytes);

// gzip -dc | tar -x of the archive into a fresh `out`, best of three.
double bench_tar_x_seconds(const BenchArchive& archive, const std::filesystem::path& out);

// Best of three runs, so that the first run's cold caches do not decide.
double bench_seconds(const std::function<void()>& work);

double bench_mb_per_s(uint64_t bytes, double seconds);

// Runs a shell command; exits the benchmark when it fails.
void bench_run(const std::string& command);

std::vector<uint8_t> bench_read_file(const std::filesystem::path& path);

// "<what> ours N MB/s <who> M MB/s ours/theirs R" (R above 1: ours is faster).
void bench_row(const char* what, uint64_t bytes, double ours_seconds, double their_seconds, const char* who);
