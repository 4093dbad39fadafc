// Writing and reading one file through the storage API on a FAT32 card image,
// for several client chunk sizes: what a request costs next to the card's own
// block time, in device time (the card model's costs and the simulated CPU's
// kernel calls), and how long the simulation took on the wall clock.
//
//   storage_bench [megabytes]     (default 8)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "card_device_run.h"
#include "card_image_fixture.h"
#include "sim_device.h"
#include "storage.h"

namespace {

// One result row per chunk size. ok starts true and is and-ed with each step, so one failure marks
// the whole row.
struct Pass {
    size_t chunk;
    double write_mb_s;
    double read_mb_s;
    size_t requests;
    bool ok;
};

// Requests the client library makes for one transfer of `bytes` in calls of `chunk`.
size_t requests_for(size_t bytes, size_t chunk) {
    // Rounds up to pieces of at most 65535 bytes. A chunk of 65536 therefore takes 2 requests and
    // one of 1 MiB takes 17, so an 8 MiB file needs 256 requests in the first case and 136 in the
    // second.
    const size_t per_call = (chunk + 65534) / 65535;
    return bytes / chunk * per_call;
}

// Counts 10^6 bytes per second, although the file size is given in MiB: 8 MiB in 2 s is 4.19 MB/s.
// A span of zero gives 0 instead of a division by zero.
double mb_per_s(uint64_t bytes, SimTimeNs ns) {
    return ns ? bytes / 1e6 / (ns / 1e9) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 8;
    const size_t bytes = megabytes * 1024 * 1024;
    // Each size divides 1 MiB, so a file of whole MiB is an exact number of chunks. The loops
    // below rely on this, as they have no shorter last chunk.
    const std::vector<size_t> chunks = {512, 4096, 65536, 1024 * 1024};

    const std::string image = card_scratch_path("storage_bench");
    std::string error;
    // Room for twice the file plus 64 MiB, in 512-byte sectors: for 8 MiB that is 80 MiB, or
    // 163840 sectors. The 0x80000 sectors of the first partition add another 256 MiB to the image.
    const uint64_t data_sectors = (bytes * 2 + 64 * 1024 * 1024) / 512;
    if(!card_image_build(image, 2048 + 0x80000 + data_sectors, {{0x80000, CardFs::Fat32}, {0, CardFs::Fat32}},
                         &error)) {
        std::fprintf(stderr, "card image: %s\n", error.c_str());
        return 1;
    }

    std::vector<Pass> passes;
    std::vector<uint8_t> data(bytes);
    // The added i / 4096 moves the pattern on by one for each 4 KiB block: byte 0 is 0 and byte
    // 4096 is 1. Neighbouring blocks thus differ, and one read in place of the other shows up in
    // the comparison.
    for(size_t i = 0; i < bytes; i++) data[i] = static_cast<uint8_t>(i * 31 + i / 4096);
    std::vector<uint8_t> back(bytes);

    const auto start = std::chrono::steady_clock::now();
    const DeviceRun run = card_device_run(
        image,
        [&](Storage* storage) {
            for(size_t chunk : chunks) {
                Pass pass = {chunk, 0, 0, requests_for(bytes, chunk), true};
                File* file = storage_file_alloc(storage);
                SimTimeNs begin = sim_time_now_ns();
                pass.ok &= storage_file_open(file, "/ext/bench.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
                // The first short write ends the loop, but the file is still closed and freed
                // below, and the failed row is still printed.
                for(size_t done = 0; pass.ok && done < bytes; done += chunk) {
                    pass.ok &= storage_file_write(file, data.data() + done, chunk) == chunk;
                }
                // Closing belongs to the timed span, so work that the storage leaves until the
                // close is charged to the write.
                pass.ok &= storage_file_close(file);
                pass.write_mb_s = mb_per_s(bytes, sim_time_now_ns() - begin);

                begin = sim_time_now_ns();
                pass.ok &= storage_file_open(file, "/ext/bench.bin", FSAM_READ, FSOM_OPEN_EXISTING);
                for(size_t done = 0; pass.ok && done < bytes; done += chunk) {
                    pass.ok &= storage_file_read(file, back.data() + done, chunk) == chunk;
                }
                pass.ok &= storage_file_close(file);
                pass.read_mb_s = mb_per_s(bytes, sim_time_now_ns() - begin);
                // The contents are compared after both spans have been taken, so this does not
                // count towards either rate.
                pass.ok &= back == data;
                storage_file_free(file);
                passes.push_back(pass);
            }
        });
    const bool ran = run.end == SimKernelEndHalted;
    if(!ran) error = run.message;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The image is removed before the result is looked at, so that a failed run does not leave it
    // behind either.
    std::remove(image.c_str());
    if(!ran) {
        std::fprintf(stderr, "run failed: %s\n", error.c_str());
        return 1;
    }

    std::printf("%llu MiB file on FAT32, device time\n", static_cast<unsigned long long>(megabytes));
    std::printf("%10s %12s %12s %10s\n", "chunk", "write MB/s", "read MB/s", "requests");
    bool all_ok = true;
    for(const Pass& p : passes) {
        std::printf("%10zu %12.2f %12.2f %10zu%s\n", p.chunk, p.write_mb_s, p.read_mb_s, p.requests,
                    p.ok ? "" : "  FAILED");
        all_ok &= p.ok;
    }
    std::printf("wall time of the whole run: %.2f s\n", wall);
    return all_ok ? 0 : 1;
}
