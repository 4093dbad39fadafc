// Extraction of a GNU-tar .tar.gz by the tar archive module through the
// storage service onto a FAT32 card image on the simulated device: the wall
// time of the simulation next to gzip | tar -x on the host, and the device
// time the card model charged, read back with mtools and compared with
// what tar -x gives.
//
//   toolbox_card_bench [megabytes]     (default 50)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "bench_archive.h"
#include "card_device_run.h"
#include "card_image_fixture.h"
#include "sim_device.h"
#include "tar_archive.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 50;
    const fs::path dir = fs::temp_directory_path() / ("toolbox_card_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const BenchArchive made = bench_archive_make(dir, megabytes);
    std::printf("data: %.1f MB in files, %.1f MB .tar.gz\n", made.plain_bytes / 1e6, fs::file_size(made.path) / 1e6);

    // The device's layout: 256 MiB backup partition, the data partition room
    // for the archive and what it unpacks to; FAT32 both.
    const std::string image = (dir / "card.img").string();
    const uint64_t data_sectors = (3 * megabytes + 64) * 1000000 / 512;
    std::string error;
    if (!card_image_build(image, 2048 + 0x80000 + data_sectors, {{0x80000, CardFs::Fat32}, {0, CardFs::Fat32}},
                          &error)) {
        std::fprintf(stderr, "card image: %s\n", error.c_str());
        return 1;
    }
    const std::string target = card_mtools_target(image, 2);
    bench_run("mcopy -i " + target + " '" + made.path.string() + "' ::archive.tar.gz");

    SimTimeNs device_ns = 0;
    bool ok = false;
    const auto start = std::chrono::steady_clock::now();
    const DeviceRun run = card_device_run(
        image,
        [&](Storage* storage) {
            const SimTimeNs begin = sim_time_now_ns();
            TarArchive* archive = tar_archive_alloc(storage);
            ok = tar_archive_open(archive, "/ext/archive.tar.gz", TarOpenModeReadAuto) &&
                 tar_archive_unpack_to(archive, "/ext/ours", nullptr);
            tar_archive_free(archive);
            device_ns = sim_time_now_ns() - begin;
        });
    const bool ran = run.end == SimKernelEndHalted;
    if(!ran) error = run.message;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ran || !ok) {
        std::fprintf(stderr, "extraction on the card failed %s\n", error.c_str());
        return 1;
    }
    const double theirs = bench_tar_x_seconds(made, dir / "theirs");
    fs::create_directories(dir / "back");
    bench_run("mcopy -s -i " + target + " ::ours '" + (dir / "back").string() + "'");
    bench_run("diff -r '" + (dir / "theirs").string() + "' '" + (dir / "back/ours").string() + "'");
    bench_row("extract on card (wall)", made.plain_bytes, wall, theirs, "gzip|tar -x");
    std::printf("%-22s %.1f s of device time, %.2f MB/s\n", "extract on card", device_ns / 1e9,
                bench_mb_per_s(made.plain_bytes, device_ns / 1e9));
    fs::remove_all(dir);
    return 0;
}
