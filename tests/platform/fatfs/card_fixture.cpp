/*
 * Builds card images with the host's tools, opens them as the disk under FatFs, and moves files in
 * and out from both sides so that the results can be compared. CardImage partitions and formats
 * the image and then attaches it; mounting a volume is left to the caller. One open image is
 * shared by everything here, so fsck and FuseMount close it while an outside tool works on the
 * file and open it again afterwards. File trees travel as maps from relative path to contents,
 * where a trailing slash marks a directory.
 */
#include "card_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include <unistd.h>

#include "image_disk.h"
#include "outside_command.h"

// Returns the command's status; out, if given, is replaced and not appended to.
int run_shell(const std::string& cmd, std::string* out) {
    OutsideCommandResult r = outside_command_run(cmd);
    if (out) *out = std::move(r.output);
    return r.status;
}

// Stops at the first tool not found and names it in missing, which must not be null; on success
// missing is left untouched.
bool have_tools(std::initializer_list<const char*> tools, std::string* missing) {
    for (const char* t : tools) {
        if (!outside_command_exists(t)) {
            *missing = t;
            return false;
        }
    }
    return true;
}

std::string temp_dir() {
    // mkdtemp writes the final name into this array, so it can't be a string literal. The result
    // is copied into the returned string before the array goes.
    char tmpl[] = "/tmp/fatfs-test-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}

// Partitions lie back to back from sector 2048: sizes 6000 and 8000 start at 2048 and 8048.
// total_sectors must cover that lead as well as the partitions. Checks here are EXPECT because
// gtest's ASSERT can't be used in a constructor.
CardImage::CardImage(uint32_t total_sectors, const std::vector<CardPartition>& parts) {
    dir_ = temp_dir();
    path_ = dir_ + "/card.img";
    std::string script;
    uint32_t at = 2048;
    std::vector<uint32_t> starts;
    for (const auto& p : parts) {
        starts.push_back(at);
        script += "start=" + std::to_string(at) + ", size=" + std::to_string(p.sectors) + ", type=" + p.type + "\n";
        at += p.sectors;
    }
    std::string out;
    EXPECT_EQ(run_shell("truncate -s " + std::to_string(uint64_t(total_sectors) * 512) + " " + path_), 0);
    write_host_file(dir_ + "/layout", std::vector<uint8_t>(script.begin(), script.end()));
    EXPECT_EQ(run_shell("(echo 'label: dos'; cat " + dir_ + "/layout) | PATH=$PATH:/usr/sbin:/sbin sfdisk -q " + path_, &out), 0)
        << out;
    for (size_t i = 0; i < parts.size(); i++) {
        // An empty mkfs leaves the partition in the table but unformatted.
        if (parts[i].mkfs.empty()) continue;
        // Each file system is made in a file of exactly the partition's size, so the tool takes
        // its size from the file and can't touch the neighbours.
        std::string part = dir_ + "/part" + std::to_string(i + 1) + ".img";
        run_shell("rm -f " + part + "; truncate -s " + std::to_string(uint64_t(parts[i].sectors) * 512) + " " + part);
        EXPECT_EQ(run_shell("PATH=$PATH:/usr/sbin:/sbin " + parts[i].mkfs + " " + part, &out), 0) << out;
        // In 1 MiB blocks, skipping zeros: the image is fresh past its table.
        EXPECT_EQ(run_shell("dd if=" + part + " of=" + path_ + " bs=1M oflag=seek_bytes seek=" +
                                std::to_string(starts[i] * 512ull) + " conv=notrunc,sparse status=none && rm -f " + part,
                            &out),
                  0)
            << out;
    }
    // Last, once no outside tool will write to the file any more.
    attach();
}

// The FATFS objects outlive the card, so both volumes are unregistered lest the next card meet an
// old mount.
CardImage::~CardImage() {
    image_disk_close();
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);
    run_shell("rm -rf " + dir_);
}

void CardImage::attach() {
    std::string err;
    ASSERT_TRUE(image_disk_open(path_.c_str(), &err)) << err;
}

std::string CardImage::mtools(int n) const { return "-i " + path_ + "@@" + std::to_string(offset(n)); }

// Picks the partition lines out of the sfdisk dump; header lines don't match the pattern. Entries
// keep the dump's order, on which start() and size() rely.
std::vector<SfdiskEntry> sfdisk_entries(const std::string& img) {
    std::string out;
    EXPECT_EQ(run_shell("PATH=$PATH:/usr/sbin:/sbin sfdisk -d " + img, &out), 0) << out;
    std::vector<SfdiskEntry> v;
    std::regex line(R"(start=\s*(\d+), size=\s*(\d+), type=(\w+))");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        v.push_back({std::stoull((*it)[1]), std::stoull((*it)[2]), (*it)[3]});
    return v;
}

// n counts from 1. The table is read from the file on every call, so a repartitioned image gives
// its new values; an n without an entry throws from at().
uint32_t CardImage::start(int n) const { return (uint32_t)sfdisk_entries(path_).at(n - 1).start; }
uint32_t CardImage::size(int n) const { return (uint32_t)sfdisk_entries(path_).at(n - 1).size; }

// Copies partition n to a file of its own, with skip and count given in bytes. The caller removes
// it.
std::string CardImage::extract(int n) const {
    std::string part = dir_ + "/extract" + std::to_string(n) + ".img";
    run_shell("dd if=" + path_ + " of=" + part + " bs=1M iflag=skip_bytes,count_bytes skip=" +
              std::to_string(start(n) * 512ull) + " count=" + std::to_string(size(n) * 512ull) + " conv=sparse status=none");
    return part;
}

// Checks a copy of the partition, taken while the image is closed, and passes -n so that the tool
// reports without repairing. Any status but 0 counts as failure.
bool CardImage::fsck(int n, const char* tool, std::string* report) const {
    image_disk_close();
    std::string part = extract(n);
    int st = run_shell(std::string("PATH=$PATH:/usr/sbin:/sbin ") + tool + " -n " + part, report);
    run_shell("rm -f " + part);
    std::string err;
    image_disk_open(path_.c_str(), &err);
    return st == 0;
}

// FatFs keeps the pointer given to f_mount, so the objects are static. vol must be below
// FF_VOLUMES.
FATFS& volume_area(int vol) {
    static FATFS areas[FF_VOLUMES];
    return areas[vol];
}

// Chunks of 7000 bytes are no multiple of a sector, so writes start and end inside sectors: 10000
// bytes go as 7000 and 3000. A short write means a full volume and becomes FR_DENIED. The file is
// closed after an error too, and the first error is the one returned.
FRESULT layer_write_file(const std::string& path, const std::vector<uint8_t>& data) {
    FIL f;
    FRESULT r = f_open(&f, path.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
    if (r != FR_OK) return r;
    size_t done = 0;
    while (done < data.size()) {
        UINT chunk = (UINT)std::min<size_t>(data.size() - done, 7000), bw = 0;
        r = f_write(&f, data.data() + done, chunk, &bw);
        if (r != FR_OK) break;
        if (bw != chunk) {
            r = FR_DENIED;
            break;
        }
        done += bw;
    }
    FRESULT c = f_close(&f);
    return r != FR_OK ? r : c;
}

// A read of 0 bytes marks the end. After a read error, data holds what had arrived before it.
FRESULT layer_read_file(const std::string& path, std::vector<uint8_t>* data) {
    FIL f;
    data->clear();
    FRESULT r = f_open(&f, path.c_str(), FA_READ);
    if (r != FR_OK) return r;
    uint8_t buf[5000];
    for (;;) {
        UINT br = 0;
        r = f_read(&f, buf, sizeof buf, &br);
        if (r != FR_OK || br == 0) break;
        data->insert(data->end(), buf, buf + br);
    }
    f_close(&f);
    return r;
}

// Sorted, so that callers needn't know the on-disk order. A failed open gives a marker entry,
// which can't be taken for an empty directory.
std::vector<std::string> layer_list(const std::string& dir) {
    std::vector<std::string> names;
    DIR d;
    if (f_opendir(&d, dir.c_str()) != FR_OK) return {"<opendir failed>"};
    FILINFO fi;
    while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) names.push_back(std::string(fi.fname) + (fi.fattrib & AM_DIR ? "/" : ""));
    f_closedir(&d);
    std::sort(names.begin(), names.end());
    return names;
}

// Xorshift generator: the same seed gives the same bytes on every run, and a shorter length gives
// a prefix of a longer one.
std::vector<uint8_t> pattern_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    // The added 1 matters for seed 0: a zero state would stay zero for ever.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = (uint8_t)x;
    }
    return v;
}

// A file that can't be opened reads as empty.
std::vector<uint8_t> read_host_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void write_host_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary);
    f.write((const char*)data.data(), (std::streamsize)data.size());
}

// Sizes include an empty file and 513 bytes, one past a sector. The 60 files in "many/" make a
// long directory and run from 0 bytes to 59 * 37 = 2183.
Tree sample_tree() {
    Tree t;
    t["README.TXT"] = pattern_bytes(100, 1);
    t["lower.txt"] = pattern_bytes(10, 2);
    t["A long file name with spaces.txt"] = pattern_bytes(1000, 3);
    t["Ünïcödé ñame €.txt"] = pattern_bytes(513, 4);
    t["Հայերեն.txt"] = pattern_bytes(77, 7);  // a script our case folding leaves alone
    t["big.bin"] = pattern_bytes(300001, 5);
    t["empty"] = {};
    t["Sub Dir/"] = {};
    t["Sub Dir/deeper/"] = {};
    t["Sub Dir/deeper/inner.bin"] = pattern_bytes(5000, 6);
    t["many/"] = {};
    for (int i = 0; i < 60; i++) t["many/file number " + std::to_string(i) + ".dat"] = pattern_bytes(i * 37, 100 + i);
    return t;
}

// A directory has to come before its files in the map's order, since write_host_file doesn't
// create parents.
void write_host_tree(const std::string& root, const Tree& t) {
    std::filesystem::create_directories(root);
    for (const auto& [p, data] : t) {
        std::string full = root + "/" + p;
        if (p.back() == '/') std::filesystem::create_directories(full);
        else write_host_file(full, data);
    }
}

Tree read_host_tree(const std::string& root) {
    Tree t;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        std::string rel = std::filesystem::relative(e.path(), root).string();
        if (e.is_directory()) t[rel + "/"] = {};
        else t[rel] = read_host_file(e.path().string());
    }
    return t;
}

// Checks that everything in t is on the volume; extra entries there go unnoticed. vol is put
// straight in front of each path.
void expect_layer_tree(const std::string& vol, const Tree& t) {
    for (const auto& [p, data] : t) {
        if (p.back() == '/') {
            FILINFO fi;
            ASSERT_EQ(f_stat((vol + p.substr(0, p.size() - 1)).c_str(), &fi), FR_OK) << p;
            EXPECT_TRUE(fi.fattrib & AM_DIR) << p;
            continue;
        }
        std::vector<uint8_t> got;
        ASSERT_EQ(layer_read_file(vol + p, &got), FR_OK) << p;
        EXPECT_TRUE(got == data) << p << ": " << got.size() << " bytes, want " << data.size();
    }
}

void expect_same_tree(const Tree& want, const Tree& got) {
    // With equal counts, finding each wanted path below also rules out extra ones.
    EXPECT_EQ(got.size(), want.size());
    for (const auto& [p, data] : want) {
        auto it = got.find(p);
        ASSERT_NE(it, got.end()) << p << " missing";
        EXPECT_TRUE(it->second == data) << p;
    }
}

// Exposes partition n as a loop device and mounts it through the FUSE driver. On failure ok_ stays
// false and why_ gives the reason; loop_ and dir_ are filled only as far as setup got, which tells
// the destructor what to undo.
FuseMount::FuseMount(CardImage& img, int n, uint32_t sectors) : img_(img) {
    if (geteuid() != 0) {
        why_ = "needs root for losetup";
        return;
    }
    std::string missing;
    if (!have_tools({"losetup", "mount.exfat-fuse"}, &missing)) {
        why_ = "needs " + missing;
        return;
    }
    image_disk_close();
    std::string out;
    if (run_shell("PATH=$PATH:/usr/sbin:/sbin losetup -f --show -o " + std::to_string(img.offset(n)) + " --sizelimit " +
                      std::to_string(uint64_t(sectors) * 512) + " " + img.path(),
                  &out) != 0) {
        why_ = "losetup failed: " + out;
        return;
    }
    loop_ = out.substr(0, out.find('\n'));
    dir_ = temp_dir();
    if (run_shell("PATH=$PATH:/usr/sbin:/sbin mount.exfat-fuse " + loop_ + " " + dir_, &out) != 0) {
        why_ = "mount.exfat-fuse failed: " + out;
        return;
    }
    ok_ = true;
}

// Undone in reverse: unmount, free the loop device, and only then attach, so the driver's writes
// have reached the file before we open it.
FuseMount::~FuseMount() {
    if (ok_) run_shell("sync; umount " + dir_ + " || fusermount -u " + dir_);
    if (!loop_.empty()) run_shell("PATH=$PATH:/usr/sbin:/sbin losetup -d " + loop_);
    // rmdir and not a recursive delete: if the unmount failed, the card's files must survive.
    if (!dir_.empty()) run_shell("rmdir " + dir_);
    img_.attach();
}

// Rotates the sum right by one bit and adds each byte, skipping bytes 2 and 3, where the result
// itself is stored low byte first. Bytes 0x85, 0x02 give 0x0085, then 0x8000 + 0x42 + 0x02 =
// 0x8044. The set needs at least 4 bytes.
std::vector<uint8_t> exfat_with_checksum(std::vector<uint8_t> set) {
    uint16_t sum = 0;
    for (size_t i = 0; i < set.size(); i++)
        if (i != 2 && i != 3) sum = (uint16_t)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    set[2] = (uint8_t)sum;
    set[3] = (uint8_t)(sum >> 8);
    return set;
}

// base is the volume's byte offset in the image. The boot sector gives the cluster heap's start in
// sectors at 88, the root's first cluster at 96 and the sectors per cluster as a power of two at
// 109. Clusters count from 2: root cluster 4 with shift 3 lies 2 * 4096 = 8192 bytes into the
// heap. Sectors are taken as 512 bytes.
uint64_t exfat_root_entry(const ImageBytes& b, uint64_t base, const std::vector<uint8_t>& what) {
    uint64_t heap = base + b.get32(base + 88) * 512ull;
    uint32_t shift = b.get(base + 109, 1)[0];
    uint64_t root = heap + (b.get32(base + 96) - 2ull) * (512ull << shift);
    return b.find_entry(root, 512ull << shift, what);
}
