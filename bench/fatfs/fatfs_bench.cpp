// Throughput of the filesystem layer on image files: a 64 MiB file written
// and read back on a FAT32 and an exFAT volume, next to mtools' mcopy on the
// same FAT32 image in the same run. Not a test; prints MB/s and the ratio.
//   fatfs_bench [WORK_DIR]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ff.h"
#include "image_disk.h"

namespace {

// Times sequential writes and reads through the FatFs API, then the same amount of data through
// mcopy. run_layer builds, formats, mounts and measures one volume and hands back seconds, which
// mbps turns into rates. The FAT32 image is left on disk after its run because the mcopy part
// works on it, so that run has to come first. A failing step in run_layer ends the process.
constexpr uint32_t kFileBytes = 64u << 20;
constexpr uint32_t kChunk = 32768;  // what a streaming caller hands over at a time
// With the 2048 sectors ahead of the partition, the image is 402048 * 512 = 205848576 bytes. The
// same 2048 gives the mtools commands their byte offset, so it must agree with where the partition
// starts.
constexpr uint32_t kPartSectors = 400000;

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
// MB is decimal here: 64 MiB is 67.1 MB, so half a second gives 134.2 MB/s.
double mbps(double seconds) { return kFileBytes / 1e6 / seconds; }

int sh(const std::string& cmd) { return system(cmd.c_str()); }

void fail(const char* what, FRESULT r) {
    fprintf(stderr, "fatfs_bench: %s failed (%d)\n", what, (int)r);
    exit(1);
}

struct Result {
    double write_s, read_s;
};

Result run_layer(const std::string& img, BYTE fmt) {
    if (sh("rm -f " + img + " && truncate -s " + std::to_string((2048ull + kPartSectors) * 512) + " " + img) != 0) exit(1);
    std::string err;
    if (!image_disk_open(img.c_str(), &err)) {
        fprintf(stderr, "%s\n", err.c_str());
        exit(1);
    }
    // One sector of scratch serves both partitioning and formatting, which finish before the first
    // clock reading.
    BYTE work[512];
    const LBA_t table[4] = {100, 0, 0, 0};
    FRESULT r = f_fdisk(0, table, work);
    if (r != FR_OK) fail("f_fdisk", r);
    MKFS_PARM opt = {fmt, 0, 0, 0, 0};
    if ((r = f_mkfs("0:", &opt, work, sizeof work)) != FR_OK) fail("f_mkfs", r);
    static FATFS fs;
    // The 1 mounts at once; with 0 FatFs would put the work off until the first f_open, inside the
    // timed write. FatFs keeps the pointer to fs, so the object must outlive the unmount below.
    if ((r = f_mount(&fs, "0:", 1)) != FR_OK) fail("f_mount", r);
    std::vector<uint8_t> buf(kChunk);
    for (size_t i = 0; i < buf.size(); i++) buf[i] = (uint8_t)(i * 31 + 7);
    FIL f;
    UINT n;
    double t0 = now_s();
    if ((r = f_open(&f, "0:/bench.bin", FA_WRITE | FA_CREATE_ALWAYS)) != FR_OK) fail("f_open", r);
    // The size is an exact multiple of the chunk, giving 2048 calls. A full volume shows up as
    // FR_OK with a short n, hence both checks.
    for (uint32_t done = 0; done < kFileBytes; done += kChunk)
        if ((r = f_write(&f, buf.data(), kChunk, &n)) != FR_OK || n != kChunk) fail("f_write", r);
    // Closing flushes cached data and the directory entry, so it belongs to the write time.
    if ((r = f_close(&f)) != FR_OK) fail("f_close", r);
    double t1 = now_s();
    if ((r = f_open(&f, "0:/bench.bin", FA_READ)) != FR_OK) fail("f_open", r);
    for (uint32_t done = 0; done < kFileBytes; done += kChunk)
        if ((r = f_read(&f, buf.data(), kChunk, &n)) != FR_OK || n != kChunk) fail("f_read", r);
    f_close(&f);
    double t2 = now_s();
    f_mount(nullptr, "0:", 0);
    image_disk_close();
    return {t1 - t0, t2 - t1};
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    std::string fat_img = dir + "/fatfs_bench_fat32.img", ex_img = dir + "/fatfs_bench_exfat.img";
    std::string host = dir + "/fatfs_bench_host.bin", back = dir + "/fatfs_bench_back.bin";
    Result fat = run_layer(fat_img, FM_FAT32);
    Result ex = run_layer(ex_img, FM_EXFAT);
    printf("64 MiB file, %u-byte transfers, %u-sector partition, image files under %s\n", kChunk, kPartSectors, dir.c_str());
    printf("layer FAT32  write %7.1f MB/s  read %7.1f MB/s\n", mbps(fat.write_s), mbps(fat.read_s));
    printf("layer exFAT  write %7.1f MB/s  read %7.1f MB/s\n", mbps(ex.write_s), mbps(ex.read_s));
    // mcopy on the FAT32 image the layer just used: remove our file, then copy in and out.
    std::string m = "mtools_skip_check=1 mcopy -i " + fat_img + "@@" + std::to_string(2048 * 512);
    // The layer's figures are already printed, so a host without mcopy still ends with success.
    if (sh("command -v mcopy >/dev/null") != 0) {
        printf("mcopy: not installed, no comparison\n");
        return 0;
    }
    sh("head -c " + std::to_string(kFileBytes) + " /dev/urandom > " + host);
    sh("mtools_skip_check=1 mdel -i " + fat_img + "@@" + std::to_string(2048 * 512) + " ::/bench.bin");
    double t0 = now_s();
    // The timing includes starting the shell and the mcopy process. The host file has kFileBytes
    // bytes, so mbps holds for it too.
    if (sh(m + " " + host + " ::/m.bin") != 0) return 1;
    double t1 = now_s();
    if (sh(m + " ::/m.bin " + back) != 0) return 1;
    double t2 = now_s();
    double mw = mbps(t1 - t0), mr = mbps(t2 - t1);
    printf("mcopy FAT32  write %7.1f MB/s  read %7.1f MB/s\n", mw, mr);
    // Above 1 means the layer was faster: 300 against 150 MB/s prints 2.00x.
    printf("layer / mcopy: write %.2fx  read %.2fx\n", mbps(fat.write_s) / mw, mbps(fat.read_s) / mr);
    sh("rm -f " + fat_img + " " + ex_img + " " + host + " " + back);
    return 0;
}
