// Damaged volumes and failing devices: every case ends in an FR_* code, never
// a crash, a hang or a write outside the damaged volume.
#include <functional>

#include "card_fixture.h"
#include "image_disk.h"

namespace {

std::vector<uint8_t> bytes_of(const char* s) { return std::vector<uint8_t>(s, s + strlen(s)); }

// Where things are on a FAT16 volume.
struct Fat16 {
    ImageBytes img;
    uint64_t base;
    uint64_t boot() const { return base; }
    uint32_t rsvd() const { return img.get16(base + 14); }
    uint32_t fatsz() const { return img.get16(base + 22); }
    uint32_t csize() const { return img.get(base + 13, 1)[0]; }
    uint64_t fat() const { return base + rsvd() * 512ull; }
    uint64_t root() const { return fat() + 2ull * fatsz() * 512; }
    uint64_t cluster(uint32_t c) const { return root() + img.get16(base + 17) * 32ull + (c - 2ull) * csize() * 512; }
    uint64_t entry(const char* sfn) const { return img.find_entry(root(), 512 * 32, bytes_of(sfn)); }
    uint32_t first_cluster(uint64_t entry) const { return img.get16(entry + 26); }
    uint64_t fat_entry(uint32_t c) const { return fat() + 2ull * c; }
};

// Mount, walk every directory, read every file, then try to change things.
// Returns the first failure of the read path; the writes only must not harm.
FRESULT exercise(const char* vol) {
    FATFS fs;
    FRESULT r = f_mount(&fs, vol, 1);
    std::string root = std::string(vol) + "/";
    std::function<FRESULT(const std::string&, int)> walk = [&](const std::string& dir, int depth) -> FRESULT {
        DIR d;
        FRESULT res = f_opendir(&d, dir.c_str());
        if (res != FR_OK) return res;
        FILINFO fi;
        while ((res = f_readdir(&d, &fi)) == FR_OK && fi.fname[0]) {
            std::string p = dir + "/" + fi.fname;
            FRESULT sub;
            if (fi.fattrib & AM_DIR) {
                sub = depth < 8 ? walk(p, depth + 1) : FR_OK;
            } else {
                std::vector<uint8_t> data;
                sub = layer_read_file(p, &data);
            }
            if (sub != FR_OK) {
                f_closedir(&d);
                return sub;
            }
        }
        f_closedir(&d);
        return res;
    };
    if (r == FR_OK) r = walk(vol, 0);
    DWORD nfree;
    FATFS* pfs;
    FRESULT g = f_getfree(vol, &nfree, &pfs);
    if (r == FR_OK) r = g;
    layer_write_file(root + "new file.txt", pattern_bytes(20000, 1));
    f_unlink((root + "big.bin").c_str());
    f_mkdir((root + "new dir").c_str());
    f_mount(nullptr, vol, 0);
    return r;
}

struct Damage {
    const char* name;
    std::function<void(CardImage&, const Fat16&)> apply;
    FRESULT want;
};

const Damage kFatDamage[] = {
    {"BootSignature", [](CardImage&, const Fat16& v) { v.img.put(v.boot() + 510, {0, 0}); }, FR_NO_FILESYSTEM},
    {"SectorSize4096", [](CardImage&, const Fat16& v) { v.img.put16(v.boot() + 11, 4096); }, FR_NO_FILESYSTEM},
    {"ZeroSectorsPerCluster", [](CardImage&, const Fat16& v) { v.img.put(v.boot() + 13, {0}); }, FR_NO_FILESYSTEM},
    {"NoFats", [](CardImage&, const Fat16& v) { v.img.put(v.boot() + 16, {0}); }, FR_NO_FILESYSTEM},
    {"VolumeLargerThanPartition", [](CardImage&, const Fat16& v) { v.img.put16(v.boot() + 19, 0); v.img.put32(v.boot() + 32, 0x7FFFFFFF); },
     FR_NO_FILESYSTEM},
    {"FatTooSmallForClusters", [](CardImage&, const Fat16& v) { v.img.put16(v.boot() + 22, 1); }, FR_NO_FILESYSTEM},
    {"PartitionPastCardEnd", [](CardImage&, const Fat16& v) { v.img.put32(446 + 16 + 12, 0x00F00000); }, FR_NO_FILESYSTEM},
    {"TruncatedImage", [](CardImage& c, const Fat16& v) { run_shell("truncate -s " + std::to_string(v.cluster(40)) + " " + c.path()); },
     FR_NO_FILESYSTEM},
    {"FileChainLoop",
     [](CardImage&, const Fat16& v) {
         uint32_t c = v.first_cluster(v.entry("BIG     BIN"));
         v.img.put16(v.fat_entry(c + 3), (uint16_t)c);  // back to the start
     },
     FR_INT_ERR},
    {"DirectoryChainLoop",
     [](CardImage&, const Fat16& v) {
         uint32_t c = v.first_cluster(v.entry("MANY       "));
         uint32_t second = v.img.get16(v.fat_entry(c));
         v.img.put16(v.fat_entry(second), (uint16_t)c);  // before the cluster with the end mark
     },
     FR_INT_ERR},
    {"FirstClusterOutOfRange", [](CardImage&, const Fat16& v) { v.img.put16(v.entry("BIG     BIN") + 26, 0xFFF0); }, FR_INT_ERR},
    {"ChainEntryOutOfRange",
     [](CardImage&, const Fat16& v) { v.img.put16(v.fat_entry(v.first_cluster(v.entry("BIG     BIN"))), 0xFF00); }, FR_INT_ERR},
    {"ChainIntoFreeCluster",
     [](CardImage&, const Fat16& v) { v.img.put16(v.fat_entry(v.first_cluster(v.entry("BIG     BIN"))), 0); }, FR_INT_ERR},
    {"SizeBeyondChain", [](CardImage&, const Fat16& v) { v.img.put32(v.entry("BIG     BIN") + 28, 50000000); }, FR_INT_ERR},
    {"DirectoryPastVolume", [](CardImage&, const Fat16& v) { v.img.put16(v.entry("SUBDIR     ") + 26, 0xFFEE); }, FR_INT_ERR},
    {"DirectoryWithoutCluster", [](CardImage&, const Fat16& v) { v.img.put16(v.entry("SUBDIR     ") + 26, 0); }, FR_INT_ERR},
};

class FatDamage : public ::testing::TestWithParam<Damage> {
protected:
    void SetUp() override { REQUIRE_TOOLS("mkfs.fat", "sfdisk", "mcopy"); }
};

// Partition 1 (a volume of its own) must come through every case untouched.
TEST_P(FatDamage, EndsInAResultCode) {
    CardImage img(2048 + 4096 + 40960 + 64, {{4096, "mkfs.fat -F 12", "1"}, {40960, "mkfs.fat -F 16 -s 4", "6"}});
    std::string host = temp_dir(), out;
    write_host_file(host + "/big.bin", pattern_bytes(50000, 1));
    run_shell("mkdir -p " + host + "/many " + host + "/subdir/inner");
    for (int i = 0; i < 60; i++) write_host_file(host + "/many/file number " + std::to_string(i) + ".dat", pattern_bytes(300, i));
    write_host_file(host + "/subdir/inner/x.txt", pattern_bytes(3000, 2));
    ASSERT_EQ(run_shell("cd " + host + " && mcopy -s -Q " + img.mtools(2) + " * ::/", &out), 0) << out;
    run_shell("rm -rf " + host);
    Fat16 v{{img.path()}, img.offset(2)};
    ImageBytes whole{img.path()};
    image_disk_close();
    GetParam().apply(img, v);
    std::vector<uint8_t> before = whole.get(0, (size_t)v.base);
    img.attach();

    EXPECT_EQ(exercise("1:"), GetParam().want);
    image_disk_close();
    EXPECT_TRUE(whole.get(0, before.size()) == before) << "bytes outside the damaged volume changed";
    img.attach();
}

INSTANTIATE_TEST_SUITE_P(Cases, FatDamage, ::testing::ValuesIn(kFatDamage),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FatDamageMore, LoopedChainStopsUnlinkAndTruncate) {
    REQUIRE_TOOLS("mkfs.fat", "sfdisk", "mcopy");
    CardImage img(2048 + 40960 + 64, {{40960, "mkfs.fat -F 16 -s 4", "6"}});
    std::string host = temp_dir(), out;
    write_host_file(host + "/big.bin", pattern_bytes(50000, 1));
    write_host_file(host + "/other.bin", pattern_bytes(50000, 2));
    ASSERT_EQ(run_shell("mcopy -Q " + img.mtools(1) + " " + host + "/big.bin " + host + "/other.bin ::/", &out), 0) << out;
    run_shell("rm -rf " + host);
    Fat16 v{{img.path()}, img.offset(1)};
    image_disk_close();
    uint32_t c = v.first_cluster(v.entry("BIG     BIN"));
    v.img.put16(v.fat_entry(c + 3), (uint16_t)c);
    uint32_t o = v.first_cluster(v.entry("OTHER   BIN"));
    v.img.put16(v.fat_entry(o + 5), (uint16_t)(o + 1));
    img.attach();
    FATFS& fs = volume_area(0);
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    EXPECT_EQ(f_unlink("0:/big.bin"), FR_INT_ERR);
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/other.bin", FA_WRITE), FR_OK);
    EXPECT_EQ(f_truncate(&f), FR_INT_ERR);
    UINT bw;
    EXPECT_EQ(f_write(&f, "x", 1, &bw), FR_INT_ERR);  // the error sticks
    f_close(&f);
}

TEST(DeviceErrors, BlockErrorsAreDiskErrors) {
    REQUIRE_TOOLS("mkfs.fat", "sfdisk", "mcopy");
    CardImage img(2048 + 40960 + 64, {{40960, "mkfs.fat -F 16 -s 4", "6"}});
    std::string host = temp_dir(), out;
    write_host_file(host + "/big.bin", pattern_bytes(50000, 1));
    ASSERT_EQ(run_shell("mcopy -Q " + img.mtools(1) + " " + host + "/big.bin ::/", &out), 0) << out;
    run_shell("rm -rf " + host);
    Fat16 v{{img.path()}, img.offset(1)};
    uint32_t c = v.first_cluster(v.entry("BIG     BIN"));
    struct {
        const char* where;
        uint64_t byte;
    } cases[] = {{"boot sector", v.boot()}, {"FAT", v.fat()}, {"root directory", v.root()}, {"file data", v.cluster(c + 2)}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.where);
        ImageDiskFaults faults;
        faults.fail_sector = (int64_t)(k.byte / 512);
        image_disk_set_faults(faults);
        FATFS& fs = volume_area(0);
        FRESULT r = f_mount(&fs, "0:", 1);
        std::vector<uint8_t> data;
        if (r == FR_OK) r = layer_read_file("0:/big.bin", &data);
        EXPECT_EQ(r, FR_DISK_ERR);
        image_disk_set_faults({});
    }
    FATFS& fs = volume_area(0);
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    ImageDiskFaults faults;
    faults.fail_sector = (int64_t)(v.cluster(c + 2) / 512);
    image_disk_set_faults(faults);
    EXPECT_EQ(layer_write_file("0:/big.bin", pattern_bytes(50000, 3)), FR_DISK_ERR);
    faults.fail_sector = -1;
    faults.write_protected = true;
    image_disk_set_faults(faults);
    EXPECT_EQ(f_mkdir("0:/d"), FR_WRITE_PROTECTED);
    FIL f;
    EXPECT_EQ(f_open(&f, "0:/big.bin", FA_WRITE), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_open(&f, "0:/big.bin", FA_READ), FR_OK);
    f_close(&f);
}

// exFAT: entry-set checksums, the boot sector's must-be-zero field, the
// bitmap entry, and objects pointing past the cluster heap.
struct ExDamage {
    const char* name;
    std::function<void(const ImageBytes&, uint64_t base, uint64_t set)> apply;  // set: the file's entry set
    FRESULT want;
};

const ExDamage kExDamage[] = {
    {"SetChecksum", [](const ImageBytes& b, uint64_t, uint64_t set) { b.put(set + 64 + 2, {'Q'}); }, FR_INT_ERR},
    {"MustBeZeroField", [](const ImageBytes& b, uint64_t base, uint64_t) { b.put(base + 20, {1}); }, FR_NO_FILESYSTEM},
    {"HeapPastVolume", [](const ImageBytes& b, uint64_t base, uint64_t) { b.put32(base + 92, 0x00FFFFFF); }, FR_NO_FILESYSTEM},
    {"NoBitmapEntry",
     [](const ImageBytes& b, uint64_t base, uint64_t) { b.put(exfat_root_entry(b, base, {0x81}), {0x01}); },
     FR_NO_FILESYSTEM},
};

const struct {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> edit;  // on the 3-entry set, checksum fixed after
} kExSetDamage[] = {
    {"FirstClusterPastHeap", [](std::vector<uint8_t>& s) { s[32 + 20] = 0xF0; s[32 + 23] = 0x0F; }},
    {"ContiguousRunPastHeap", [](std::vector<uint8_t>& s) { s[32 + 1] |= 2; s[32 + 31] = 0x01; s[32 + 15] = 0x01; }},
    {"NameLengthTooLong", [](std::vector<uint8_t>& s) { s[32 + 3] = 200; }},
};

class ExfatDamage : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_TOOLS("mkfs.exfat", "sfdisk"); }
    // Partition 1: a file "victim.bin" written by us, found in the root.
    void build(CardImage& img) {
        FATFS& fs = volume_area(0);
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        ASSERT_EQ(layer_write_file("0:/victim.bin", pattern_bytes(40000, 1)), FR_OK);
        ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
        f_mount(nullptr, "0:", 0);
        image_disk_close();
    }
};

TEST_F(ExfatDamage, EndsInAResultCode) {
    for (const auto& d : kExDamage) {
        SCOPED_TRACE(d.name);
        CardImage img(2048 + 65536 + 64, {{65536, "mkfs.exfat", "7"}});
        build(img);
        ImageBytes b{img.path()};
        d.apply(b, img.offset(1), exfat_root_entry(b, img.offset(1), {0xC1, 0x00, 'v', 0, 'i', 0}) - 64);
        img.attach();
        EXPECT_EQ(exercise("0:"), d.want);
    }
    for (const auto& d : kExSetDamage) {
        SCOPED_TRACE(d.name);
        CardImage img(2048 + 65536 + 64, {{65536, "mkfs.exfat", "7"}});
        build(img);
        ImageBytes b{img.path()};
        uint64_t at = exfat_root_entry(b, img.offset(1), {0xC1, 0x00, 'v', 0, 'i', 0}) - 64;
        std::vector<uint8_t> set = b.get(at, 96);
        d.edit(set);
        set = exfat_with_checksum(set);
        for (size_t i = 0; i < set.size(); i++) b.put(at + i, {set[i]});
        std::vector<uint8_t> before = b.get(0, (size_t)img.offset(1));
        img.attach();
        EXPECT_EQ(exercise("0:"), FR_INT_ERR);
        image_disk_close();
        EXPECT_TRUE(b.get(0, before.size()) == before);
    }
}

}  // namespace

namespace {

// Long names hand-edited in the image into ones that would change a path.
// FAT lists such an entry under its short name (still found and read by it),
// except that a NUL simply ends a FAT long name;
// exFAT has no short name, so the entry is left out. A short name holding a
// separator is left out too. The entries still make their directory non-empty.
const struct {
    const char* placeholder;  // written through the layer, then edited
    std::vector<uint16_t> hostile;
    const char* fat_name;  // nullptr: the short name
} kHostileNames[] = {
    {"aaXaaaa", {'.', '.', '/', 'e', 'v', 'i', 'l'}, nullptr},
    {"bXb", {'b', '\\', 'b'}, nullptr},
    {"cXc", {'c', 0, 'c'}, "c"},
    {"dd", {'.', '.'}, nullptr},
    {"e", {'.'}, nullptr},
};
const uint8_t kLfnOffsets[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

TEST(HostileNames, NeverComeOutAsPathChangingNames) {
    REQUIRE_TOOLS("mkfs.fat", "mkfs.exfat", "sfdisk");
    for (bool exfat : {false, true}) {
        SCOPED_TRACE(exfat ? "exFAT" : "FAT16");
        CardImage img(2048 + 65536 + 64, {{65536, exfat ? "mkfs.exfat" : "mkfs.fat -F 16", exfat ? "7" : "6"}});
        FATFS& fs = volume_area(0);
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
        std::vector<std::string> files = {"kept.txt"};
        for (const auto& h : kHostileNames) {
            ASSERT_EQ(layer_write_file(std::string("0:/") + h.placeholder, pattern_bytes(100, 1)), FR_OK);
            FILINFO fi;
            ASSERT_EQ(f_stat((std::string("0:/") + h.placeholder).c_str(), &fi), FR_OK);
            if (!exfat) files.push_back(h.fat_name ? h.fat_name : fi.altname);
        }
        ASSERT_EQ(layer_write_file("0:/kept.txt", pattern_bytes(10, 2)), FR_OK);
        ASSERT_EQ(layer_write_file("0:/d/SHORT.TXT", pattern_bytes(10, 3)), FR_OK);
        f_mount(nullptr, "0:", 0);
        image_disk_close();

        ImageBytes b{img.path()};
        uint64_t base = img.offset(1);
        for (const auto& h : kHostileNames) {
            std::vector<uint8_t> first = {uint8_t(h.placeholder[0]), 0, uint8_t(h.placeholder[1]), 0};
            first.insert(first.begin(), exfat ? std::initializer_list<uint8_t>{0xC1, 0} : std::initializer_list<uint8_t>{0x41});
            if (exfat) {
                uint64_t set = exfat_root_entry(b, base, first) - 64;
                std::vector<uint8_t> s = b.get(set, 96);
                for (size_t k = 0; k < h.hostile.size(); k++) s[66 + 2 * k] = (uint8_t)h.hostile[k];
                s = exfat_with_checksum(s);
                for (size_t i = 0; i < s.size(); i++) b.put(set + i, {s[i]});
            } else {
                Fat16 v{b, base};
                uint64_t e = b.find_entry(v.root(), 512 * 32, first);
                for (size_t k = 0; k < h.hostile.size(); k++) b.put16(e + kLfnOffsets[k], h.hostile[k]);
            }
        }
        if (!exfat) {  // the short name of d/SHORT.TXT becomes "S/ORT.TXT"
            Fat16 v{b, base};
            uint64_t d = v.cluster(v.first_cluster(v.entry("D~1        ")));
            b.put(b.find_entry(d, 2048, bytes_of("SHORT   TXT")) + 1, {'/'});
        }

        img.attach();
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        std::vector<std::string> want = files;
        want.push_back("d/");
        std::sort(want.begin(), want.end());
        EXPECT_EQ(layer_list("0:/"), want);
        EXPECT_EQ(layer_list("0:/d"), exfat ? std::vector<std::string>{"SHORT.TXT"} : std::vector<std::string>{});
        EXPECT_EQ(f_unlink("0:/d"), FR_DENIED);
        for (const std::string& f : files) {
            std::vector<uint8_t> data;
            EXPECT_EQ(layer_read_file("0:/" + f, &data), FR_OK) << f;
        }
        f_mount(nullptr, "0:", 0);
    }
}

}  // namespace
