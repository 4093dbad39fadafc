// The sdimage tool, run as users run it, its images judged by sfdisk,
// fsck.exfat, fsck.fat and mtools.
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "card_fixture.h"

namespace {

// Runs the tool through the shell and returns what it printed. The arguments are pasted into the
// command unquoted, so a caller quotes any path that holds a space or a shell character. Without
// `status` a failure shows only in the returned text, which is enough for callers that compare it
// with an exact string.
std::string sdimage(const std::string& args, int* status = nullptr) {
    std::string out;
    int st = run_shell(std::string(SDIMAGE_PATH) + " " + args, &out);
    if (status) *status = st;
    return out;
}

// Reads a file on the card through `cat`, so a test can compare it byte for byte with what went
// in. The exit status is not kept: a `cat` that fails shows up as bytes that differ from those
// expected.
std::vector<uint8_t> card_bytes(const std::string& where) {
    std::string s = sdimage("cat " + where);
    return {s.begin(), s.end()};
}

// Gives each test a scratch folder of its own, since gtest builds a new fixture for each one.
// Images, host files and extracted partitions go below dir_, so tests need no cleanup of their own
// at the end.
class Sdimage : public ::testing::Test {
protected:
    void SetUp() override { dir_ = temp_dir(); }
    // gtest also calls this after a failed ASSERT or a skip, so an early return from a test body
    // leaves no large images behind.
    void TearDown() override { run_shell("rm -rf " + dir_); }
    // Cuts partition n, counted from 1, out of the image into a file of its own, because the
    // checkers take a volume and not a partitioned disk. Start and size are in 512-byte sectors,
    // hence bs=512. A missing partition makes at() throw, which gtest reports as a failure.
    bool fsck_partition(const std::string& img, int n, const char* tool, std::string* report) {
        auto parts = sfdisk_entries(img);
        std::string part = dir_ + "/part.img";
        run_shell("dd if=" + img + " of=" + part + " bs=512 skip=" + std::to_string(parts.at(n - 1).start) + " count=" +
                  std::to_string(parts.at(n - 1).size) + " conv=sparse status=none");
        // The option -n checks without repairing, so the verdict is on what the tool wrote. The
        // sbin folders are added because an ordinary user's PATH may not have them.
        bool ok = run_shell(std::string("PATH=$PATH:/usr/sbin:/sbin ") + tool + " -n " + part, report) == 0;
        run_shell("rm -f " + part);
        return ok;
    }
    // The flag is joined straight onto the size, so it must bring its own leading space, as "
    // --fat32" does. Without a flag the volumes are exFAT.
    bool create(const std::string& img, const std::string& size, const char* flag = "") {
        return run_shell(std::string(SDIMAGE_PATH) + " create " + img + " " + size + flag) == 0;
    }
    std::string dir_;
};

// Each volume type in turn, by its create flag.
constexpr const char* kVolumeTypes[] = {"", " --fat32"};
// Only the first character of the flag is looked at: a flag with any text means FAT32, one with
// none means exFAT. A third entry in kVolumeTypes would need a real comparison here and in
// fsck_for.
const char* type_name(const char* flag) { return flag[0] ? "FAT32" : "exFAT"; }
const char* fsck_for(const char* flag) { return flag[0] ? "fsck.fat" : "fsck.exfat"; }

TEST_F(Sdimage, CreateLaysOutTheDevicesPartitions) {
    REQUIRE_TOOLS("sfdisk", "fsck.exfat");
    std::string img = dir_ + "/card.img", report;
    int st;
    sdimage("create " + img + " 1G", &st);
    ASSERT_EQ(st, 0);
    auto parts = sfdisk_entries(img);
    ASSERT_EQ(parts.size(), 2u);
    // 0x80000 sectors of 512 bytes are 256 MiB, the fixed size of partition 1.
    EXPECT_EQ(parts[0].size, 0x80000u);
    // Partition 2 takes all that is left: its end must be sector 2097152, which is 1 GiB / 512,
    // with no unused tail.
    EXPECT_EQ(parts[1].start + parts[1].size, (1u << 30) / 512);
    EXPECT_TRUE(fsck_partition(img, 1, "fsck.exfat", &report)) << report;
    EXPECT_TRUE(fsck_partition(img, 2, "fsck.exfat", &report)) << report;
    std::string info = sdimage("info " + img + ":2", &st);
    EXPECT_EQ(st, 0);
    EXPECT_NE(info.find("type: exFAT"), std::string::npos) << info;
    EXPECT_NE(info.find("total: "), std::string::npos) << info;
}

// The digits on the line of a tool's report that holds `key` ("142 379 520
// bytes free" reads as 142379520).
uint64_t number_on_line(const std::string& report, const std::string& key) {
    // Only the first match counts, so the key must not occur earlier in the report than on the
    // line that is meant.
    size_t at = report.find(key);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no '" << key << "' in: " << report;
        return 0;
    }
    // The line runs between the newlines around the match. On the first line `from` is npos and
    // the line starts at 0; on a last line without a newline `to` is npos and substr stops at the
    // end of the text.
    size_t from = report.rfind('\n', at), to = report.find('\n', at);
    std::string line = report.substr(from == std::string::npos ? 0 : from + 1, to - (from == std::string::npos ? 0 : from + 1));
    // The key goes first, so that digits in the key itself would not join the number.
    line.erase(line.find(key), key.size());
    std::string digits;
    // Digits are joined across the whole line, whatever stands between them, so the line may hold
    // one number only: "12 of 34" would read as 1234.
    for (char c : line)
        if (isdigit((unsigned char)c)) digits += c;
    // A line without digits gives 0, just as a missing key does, but only the missing key is
    // recorded as a failure.
    return digits.empty() ? 0 : std::stoull(digits);
}

TEST_F(Sdimage, InfoReportsWhatTheStandardToolsSee) {
    REQUIRE_TOOLS("sfdisk", "exfatlabel", "dump.exfat", "mlabel", "mdir");
    std::string img = dir_ + "/card.img", part = dir_ + "/part.img", out;
    write_host_file(dir_ + "/f.bin", pattern_bytes(1234567, 3));
    // exFAT: the label written by exfatprogs, the size from its reading of the boot sector.
    ASSERT_TRUE(create(img, "400M"));
    ASSERT_EQ(run_shell(std::string(SDIMAGE_PATH) + " cp " + dir_ + "/f.bin " + img + ":2/"), 0);
    SfdiskEntry p2 = sfdisk_entries(img).at(1);
    // Both dd calls below share this block size and count, so exactly the sectors taken out of the
    // image are put back.
    std::string span = " bs=512 count=" + std::to_string(p2.size) + " status=none";
    // Extracts partition 2, labels the copy with exfatlabel and writes it back at the same offset.
    // The steps are chained with && so that a failed label is never written back, and conv=notrunc
    // overwrites in place instead of cutting the image at the seek point.
    ASSERT_EQ(run_shell("dd if=" + img + " of=" + part + " skip=" + std::to_string(p2.start) + span +
                        " && PATH=$PATH:/usr/sbin:/sbin exfatlabel " + part + " 'Outside Lbl' && dd if=" + part + " of=" + img +
                        " seek=" + std::to_string(p2.start) + span + " conv=notrunc",
                        &out),
              0)
        << out;
    run_shell("PATH=$PATH:/usr/sbin:/sbin dump.exfat " + part, &out);
    // exFAT stores the sectors per cluster as a power of two. With 512-byte sectors, 6 bits would
    // mean 512 << 6 = 32768 bytes per cluster.
    uint64_t cluster = 512ull << number_on_line(out, "Sector per Cluster bits:");
    std::string info = sdimage("info " + img + ":2");
    EXPECT_NE(info.find("type: exFAT\nlabel: Outside Lbl\n"), std::string::npos) << info;
    EXPECT_EQ(number_on_line(info, "cluster:"), cluster);
    // The total is the space of the cluster heap, cluster count times cluster size, and so less
    // than the partition, which also holds the boot region and the FAT.
    EXPECT_EQ(number_on_line(info, "total:"), number_on_line(out, "Cluster Count:") * cluster);
    // FAT32: the label written by mtools, free space as mdir counts it.
    ASSERT_TRUE(create(img, "400M", " --fat32"));
    ASSERT_EQ(run_shell(std::string(SDIMAGE_PATH) + " cp " + dir_ + "/f.bin " + img + ":2/"), 0);
    // mtools opens a volume inside an image when the file name is followed by @@ and a byte
    // offset, so the start sector is multiplied by 512.
    std::string m = " -i " + img + "@@" + std::to_string(sfdisk_entries(img).at(1).start * 512);
    ASSERT_EQ(run_shell("mlabel" + m + " ::MTOOLSLBL", &out), 0) << out;
    run_shell("mdir" + m + " ::", &out);
    info = sdimage("info " + img + ":2");
    EXPECT_NE(info.find("type: FAT32\nlabel: MTOOLSLBL\n"), std::string::npos) << info;
    // Both sides are compared as plain bytes; number_on_line drops the spaces with which mdir
    // groups its digits.
    EXPECT_EQ(number_on_line(info, "free:"), number_on_line(out, "bytes free")) << out;
}

TEST_F(Sdimage, WorksOnCardsMadeByTheStandardTools) {
    REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkfs.exfat", "fsck.fat", "fsck.exfat", "mcopy");
    // What a user's own card may hold: FAT16 made by dosfstools, exFAT by exfatprogs, both labelled.
    CardImage card(2048 + 0x10000 + 0x20000, {{0x10000, "mkfs.fat -F 16 -n OLDCARD", "6"}, {0x20000, "mkfs.exfat -L 'Data Vol'", "7"}});
    std::string img = card.path(), report;
    // For each partition number, the text that `info` must print. Type and label are matched as
    // adjacent lines, so their order and line breaks are checked too.
    struct {
        int n;
        const char* info;
    } volumes[] = {{1, "type: FAT16\nlabel: OLDCARD\n"}, {2, "type: exFAT\nlabel: Data Vol\n"}};
    Tree t = sample_tree();
    write_host_tree(dir_ + "/src", t);
    // On each volume the tree goes in with one `cp -r` and comes out with another. Since the
    // folder "back1" or "back2" does not exist yet, it becomes the copy of src itself and is
    // compared with the tree directly.
    for (const auto& v : volumes) {
        SCOPED_TRACE(v.info);
        std::string n = std::to_string(v.n), info = sdimage("info " + img + ":" + n);
        EXPECT_NE(info.find(v.info), std::string::npos) << info;
        int st;
        sdimage("cp -r " + dir_ + "/src " + img + ":" + n + "/", &st);
        ASSERT_EQ(st, 0);
        sdimage("cp -r " + img + ":" + n + "/src " + dir_ + "/back" + n, &st);
        ASSERT_EQ(st, 0);
        expect_same_tree(t, read_host_tree(dir_ + "/back" + n));
        EXPECT_TRUE(card.fsck(v.n, v.n == 1 ? "fsck.fat" : "fsck.exfat", &report)) << report;
    }
    std::string out;
    // mcopy reads the long name by itself, so a mistake that the tool made alike in writing and in
    // reading would still show here.
    EXPECT_EQ(run_shell("mcopy -n " + card.mtools(1) + " '::/src/A long file name with spaces.txt' " + dir_ + "/m.txt", &out), 0) << out;
    EXPECT_TRUE(read_host_file(dir_ + "/m.txt") == t["A long file name with spaces.txt"]);
}

TEST_F(Sdimage, CopiesTreesInAndOutAndChangesThem) {
    REQUIRE_TOOLS("sfdisk", "fsck.exfat", "fsck.fat", "mcopy");
    // The whole sequence runs once for each type on an image of the same name, so nothing from the
    // first pass may be left for the second; the last line of the loop sees to that.
    for (const char* flag : kVolumeTypes) {
        SCOPED_TRACE(type_name(flag));
        std::string img = dir_ + "/card.img", report;
        int st;
        ASSERT_TRUE(create(img, "400M", flag));
        Tree t = sample_tree();
        write_host_tree(dir_ + "/src", t);
        sdimage("cp -r " + dir_ + "/src " + img + ":2/", &st);
        ASSERT_EQ(st, 0);
        sdimage("mkdir " + img + ":1/backup", &st);
        EXPECT_EQ(st, 0);
        sdimage("cp " + dir_ + "/src/big.bin " + dir_ + "/src/lower.txt " + img + ":1/backup", &st);
        EXPECT_EQ(st, 0);
        sdimage("rm -r '" + img + ":2/src/Sub Dir'", &st);
        EXPECT_EQ(st, 0);
        // The expected tree follows the `rm -r`. Folders are keys that end in a slash and each
        // entry stands alone, so those below "Sub Dir" have to be erased one by one.
        t.erase("Sub Dir/");
        t.erase("Sub Dir/deeper/");
        t.erase("Sub Dir/deeper/inner.bin");
        sdimage("cp -r " + img + ":2/src " + dir_ + "/back", &st);
        ASSERT_EQ(st, 0);
        expect_same_tree(t, read_host_tree(dir_ + "/back"));
        std::string ls = sdimage("ls " + img + ":1/backup", &st);
        // The size stands directly before the name, so this one match checks both the length of
        // the copied file and its listing.
        EXPECT_NE(ls.find("300001  big.bin"), std::string::npos) << ls;
        EXPECT_EQ(sdimage("cat " + img + ":2/src/lower.txt"), std::string(t["lower.txt"].begin(), t["lower.txt"].end()));
        const char* tool = fsck_for(flag);
        EXPECT_TRUE(fsck_partition(img, 1, tool, &report)) << report;
        EXPECT_TRUE(fsck_partition(img, 2, tool, &report)) << report;
        // Only the FAT32 pass is read back with mcopy, as mtools does not read exFAT.
        if (flag[0]) {
            std::string out;
            uint64_t off = sfdisk_entries(img).at(1).start * 512;
            EXPECT_EQ(run_shell("mcopy -n -i " + img + "@@" + std::to_string(off) + " ::/src/big.bin " + dir_ + "/m.bin", &out), 0)
                << out;
            EXPECT_TRUE(read_host_file(dir_ + "/m.bin") == t["big.bin"]);
        }
        run_shell("rm -rf " + dir_ + "/src " + dir_ + "/back " + img);
    }
}

TEST_F(Sdimage, ErrorsSayWhatIsWrong) {
    REQUIRE_TOOLS("sfdisk", "mkfs.exfat");
    std::string img = dir_ + "/card.img";
    // Makes a sparse 400M file and feeds sfdisk a table through printf. The doubled backslash in
    // the C++ strings leaves \n for printf to turn into line breaks, and the single quotes keep
    // the shell from changing the table.
    auto partitioned = [&](const std::string& path, const std::string& table) {
        return run_shell("truncate -s 400M " + path + " && printf '" + table + "' | PATH=$PATH:/usr/sbin:/sbin sfdisk -q " + path);
    };
    // The first partition covers sectors 2048 to 526335, since 2048 + 524288 = 526336, where the
    // second begins. Neither is formatted, so the table is valid while the volumes are not.
    ASSERT_EQ(partitioned(img, "label: dos\\nstart=2048, size=524288, type=7\\nstart=526336, type=7\\n"), 0);
    ASSERT_EQ(partitioned(dir_ + "/gpt.img", "label: gpt\\nstart=2048, size=524288\\nstart=526336\\n"), 0);
    ASSERT_EQ(partitioned(dir_ + "/one.img", "label: dos\\nstart=2048, size=524288, type=7\\n"), 0);
    // Here the file system starts at the first byte of the file, as on a card that was never
    // partitioned.
    ASSERT_EQ(run_shell("truncate -s 64M " + dir_ + "/bare.img && PATH=$PATH:/usr/sbin:/sbin mkfs.exfat " + dir_ + "/bare.img"), 0);
    ASSERT_EQ(run_shell("truncate -s 1M " + dir_ + "/zeros.img"), 0);
    ASSERT_EQ(run_shell("mkfifo " + dir_ + "/pipe"), 0);
    std::string good = dir_ + "/good.img";
    ASSERT_TRUE(create(good, "400M"));
    // The copy keeps a table written for 400M but ends at 300M, so partition 2 reaches past the
    // end of the file.
    run_shell("cp " + good + " " + dir_ + "/short.img && truncate -s 300M " + dir_ + "/short.img");
    struct {
        std::string args, message;
    } cases[] = {
        {"ls " + img + ":2/", "partition 2 is not a FAT/exFAT volume"},
        {"ls " + dir_ + "/gpt.img:1/", "has a GPT partition table; the card needs an MBR"},
        {"info " + dir_ + "/one.img:2", "has no partition 2"},
        {"ls " + dir_ + "/bare.img:1/", "holds one volume without a partition table"},
        {"ls " + dir_ + "/zeros.img:1/", "has no partition table (no MBR)"},
        {"ls " + good + ":2/missing", "no such file or directory"},
        {"cat " + good + ":2/missing/x", "no such directory"},
        {"ls " + dir_ + "/short.img:2/", "image truncated"},
        {"info " + dir_ + "/absent.img:1", "No such file or directory"},
        {"mkdir " + good + ":2/a*b", "invalid name"},
        {"cp " + dir_ + "/nothing " + good + ":2/", "no such file or directory"},
        {"cp " + img + " " + good + ":2/nodir/", "no such directory"},
        {"ls " + good, "is not IMAGE:1/path or IMAGE:2/path"},
        {"create " + dir_ + "/tiny.img 10M", "too small"},
        // One limit, the one said: 289M would leave FAT32 too few clusters.
        {"create " + dir_ + "/tiny.img 289M", "too small: the card needs at least 290M"},
        {"create " + dir_ + "/odd.img 3072G", "too large"},
        {"create " + dir_ + "/odd.img 2T", "too large: an MBR card holds at most 4294967295 blocks"},
        {"create " + dir_ + "/odd.img 99999999999999999999999", "too large"},
        {"mkdir -p " + good + ":2/full/a*b/c", "invalid name"},
        {"mkdir " + good + ":2/full", "already exists"},
        {"cp " + dir_ + "/pipe " + good + ":2/", "pipe: not a regular file or directory"},
        {"cat " + good + ":2/", "is a directory"},
        {"rm " + good + ":2/full", "directory not empty (use rm -r)"},
    };
    // Has to run before the loop: the cases for "already exists" and "directory not empty" need
    // the folder /full with something in it.
    ASSERT_EQ(run_shell(std::string(SDIMAGE_PATH) + " mkdir " + good + ":2/full && " + SDIMAGE_PATH + " mkdir " + good + ":2/full/x"),
              0);
    // Each case needs both a failing exit status and its message, so a command that fails for
    // another reason does not pass.
    for (const auto& c : cases) {
        int st;
        std::string out = sdimage(c.args, &st);
        EXPECT_NE(st, 0) << c.args;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << " said: " << out;
    }
    // Whole numbers only, with K, M, G or T.
    for (const char* size : {"12X", "nan", "1e30G", "1e3M", "0x20000000", "' 512M'", "1.5G", "-1G", "+300M", "M"}) {
        // Each of these is refused while the size is being read. "1e3M" and "0x20000000" are
        // numbers to many parsers, and "M" is a unit with no digits before it.
        int st;
        std::string out = sdimage("create " + dir_ + "/odd.img " + size, &st);
        EXPECT_NE(st, 0) << size;
        EXPECT_NE(out.find("use a whole number with K, M, G or T"), std::string::npos) << size << " said: " << out;
    }
    // Looks back over all the refused creates above that named odd.img, the oversized ones as well
    // as the misspelled sizes: none may leave a file.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/odd.img"));
    // Output that cannot be written is a failure, not a quiet success.
    std::string out;
    // Writes to /dev/full fail with ENOSPC, as on a full disk. The redirection inside the
    // parentheses takes only the tool's standard output, so the message can still arrive through
    // standard error.
    EXPECT_NE(run_shell("(" + std::string(SDIMAGE_PATH) + " ls " + good + ":2/ >/dev/full)", &out), 0);
    EXPECT_NE(out.find("standard output: write error"), std::string::npos) << out;
}

// Partition n of an image through a loop device and exfat-fuse: an exFAT
// reader and writer that shares nothing with ours.
class LoopFuse {
public:
    // Goes through the steps in order and stops at the first that fails, leaving the reason in
    // why_ and mounted_ false. It reports nothing itself, so the caller must ask ok() before using
    // the folder. Offset and size limit are given to losetup in bytes and confine the device to
    // the one partition.
    LoopFuse(const std::string& img, const SfdiskEntry& part, const std::string& dir) : dir_(dir) {
        std::string missing, out;
        if (geteuid() != 0) why_ = "needs root for losetup";
        else if (!have_tools({"losetup", "mount.exfat-fuse"}, &missing)) why_ = "needs " + missing;
        else if (run_shell("PATH=$PATH:/usr/sbin:/sbin losetup -f --show -o " + std::to_string(part.start * 512) + " --sizelimit " +
                               std::to_string(part.size * 512) + " " + img,
                           &out) != 0)
            why_ = "losetup failed: " + out;
        else {
            // losetup --show prints the device it chose. The newline is cut off because the name
            // is pasted into later shell commands, where it would end the command early.
            loop_ = out.substr(0, out.find('\n'));
            run_shell("mkdir -p " + dir_);
            // If the mount fails, loop_ stays set, so the destructor still detaches the device.
            if (run_shell("PATH=$PATH:/usr/sbin:/sbin mount.exfat-fuse " + loop_ + " " + dir_, &out) != 0)
                why_ = "mount.exfat-fuse failed: " + out;
            else
                mounted_ = true;
        }
    }
    ~LoopFuse() { unmount(); }
    // May be called more than once: mounted_ and loop_ are reset, so a second call, such as the
    // one from the destructor, does nothing. The file system is unmounted before the loop device
    // is detached, because a device still in use is not released.
    void unmount() {
        if (mounted_) run_shell("sync; umount " + dir_ + " || fusermount -u " + dir_);
        mounted_ = false;
        if (!loop_.empty()) run_shell("PATH=$PATH:/usr/sbin:/sbin losetup -d " + loop_);
        loop_.clear();
    }
    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    // loop_ is empty while no device is attached; why_ stays empty when the mount succeeded.
    std::string dir_, loop_, why_;
    bool mounted_ = false;
};

TEST_F(Sdimage, ExfatTreesCrossWithExfatFuse) {
    REQUIRE_TOOLS("sfdisk", "fsck.exfat");
    std::string img = dir_ + "/card.img", mnt = dir_ + "/mnt", report;
    int st;
    ASSERT_TRUE(create(img, "400M"));
    Tree t = sample_tree();
    write_host_tree(dir_ + "/src", t);
    sdimage("cp -r " + dir_ + "/src " + img + ":2/", &st);
    ASSERT_EQ(st, 0);
    {
        // The inner block ends the mount. Its destructor flushes and unmounts before the tool
        // reads the image again; read earlier, the image might lack data still held by the mounted
        // file system.
        LoopFuse fuse(img, sfdisk_entries(img).at(1), mnt);
        // A skip returns from the test at once, so without root or exfat-fuse only the copy onto
        // the card has been tried. The destructor still detaches what was set up.
        if (!fuse.ok()) GTEST_SKIP() << fuse.why();
        expect_same_tree(t, read_host_tree(mnt + "/src"));
        // And the other way: what exfat-fuse writes, we read.
        write_host_tree(mnt + "/from fuse", t);
    }
    // The quotes keep the space in "from fuse" from splitting the source into two arguments.
    sdimage("cp -r '" + img + ":2/from fuse' " + dir_ + "/back", &st);
    ASSERT_EQ(st, 0);
    expect_same_tree(t, read_host_tree(dir_ + "/back"));
    EXPECT_TRUE(fsck_partition(img, 2, "fsck.exfat", &report)) << report;
}

TEST_F(Sdimage, CopiesOntoThemselvesAreRefusedAndOthersStillWork) {
    REQUIRE_TOOLS("sfdisk", "fsck.exfat", "fsck.fat");
    // On both types: the two keep an object's entry in different places.
    for (const char* flag : kVolumeTypes) {
        SCOPED_TRACE(type_name(flag));
        std::string img = dir_ + "/card.img", report;
        std::vector<uint8_t> data = pattern_bytes(200000, 7);
        write_host_file(dir_ + "/m.bin", data);
        // Builds /d with the empty folder /d/e and the file /d/m.bin, on which the refused copies
        // below depend.
        ASSERT_EQ(run_shell(std::string(SDIMAGE_PATH) + " create " + img + " 300M" + flag + " && " + SDIMAGE_PATH + " mkdir " + img +
                            ":2/d && " + SDIMAGE_PATH + " mkdir " + img + ":2/d/e && " + SDIMAGE_PATH + " cp " + dir_ + "/m.bin " +
                            img + ":2/d/m.bin"),
                  0);
        // Card names ignore case and a trailing dot, so D/M.BIN and d//m.bin. both name /d/m.bin.
        // A folder copied below itself would keep finding its own copy, at any depth and from the
        // root as well. The last two cases would have the image read and written at the same time.
        struct {
            std::string args, message;
        } refused[] = {
            {"cp " + img + ":2/d/m.bin " + img + ":2/D/M.BIN", "are the same file"},
            {"cp " + img + ":2/d/m.bin " + img + ":2/d//m.bin.", "are the same file"},
            {"cp -r " + img + ":2/d " + img + ":2/D/e", "into itself"},
            {"cp -r " + img + ":2/d " + img + ":2/d/new", "into itself"},
            {"cp -r " + img + ":2/ " + img + ":2/d", "into itself"},
            {"cp " + dir_ + "/m.bin " + dir_ + "/m.bin", "neither side is on a card"},
            {"cp " + img + ":2/d/m.bin " + img, "is the card image itself"},
            {"cp " + img + " " + img + ":2/d/", "is the card image itself"},
        };
        for (const auto& c : refused) {
            int st;
            std::string out = sdimage(c.args, &st);
            EXPECT_NE(st, 0) << c.args;
            EXPECT_NE(out.find(c.message), std::string::npos) << c.args << " said: " << out;
        }
        // A refusal has to come before the destination is opened for writing: a copy of a file
        // onto itself that truncates first would lose the data. Both the host file and the card
        // file are therefore compared in full.
        EXPECT_TRUE(read_host_file(dir_ + "/m.bin") == data);
        EXPECT_TRUE(card_bytes(img + ":2/d/m.bin") == data) << "the file changed";
        EXPECT_EQ(sdimage("ls " + img + ":2/d"), sdimage("ls " + img + ":2/D/"));
        // Near misses are ordinary copies.
        int st;
        // The same name in another folder is another file, and /d2 below is not inside /d although
        // its path begins with the same letters. A check that compared paths as bare prefixes
        // would refuse it.
        sdimage("cp " + img + ":2/d/m.bin " + img + ":2/d/e/m.bin", &st);
        EXPECT_EQ(st, 0);
        sdimage("cp -r " + img + ":2/d " + img + ":2/d2", &st);
        EXPECT_EQ(st, 0);
        // This file was put into /d/e two steps earlier, so finding it in /d2/e shows that the
        // folder copy went down to the second level.
        EXPECT_TRUE(card_bytes(img + ":2/d2/e/m.bin") == data);
        EXPECT_TRUE(fsck_partition(img, 2, fsck_for(flag), &report)) << report;
        run_shell("rm -f " + img);
    }
}

TEST_F(Sdimage, CopiesThatDoNotFitStopAndLeaveTheVolumeConsistent) {
    REQUIRE_TOOLS("sfdisk", "fsck.exfat", "fsck.fat");
    // Partition 2 of a 300M card holds about 43 MiB.
    ASSERT_EQ(run_shell("truncate -s 50M " + dir_ + "/big.bin"), 0);
    for (const char* flag : kVolumeTypes) {
        SCOPED_TRACE(type_name(flag));
        std::string img = dir_ + "/card.img", report;
        int st;
        ASSERT_TRUE(create(img, "300M", flag));
        std::string out = sdimage("cp " + dir_ + "/big.bin " + img + ":2/big.bin", &st);
        EXPECT_NE(st, 0);
        // The message names the destination that ran out of room and, in brackets, the source
        // being copied, which tells the user where a copy of many files stopped.
        EXPECT_NE(out.find(img + ":2/big.bin: the volume is full (copying " + dir_ + "/big.bin)"), std::string::npos) << out;
        EXPECT_EQ(sdimage("ls " + img + ":2/"), "") << "the cut-short file is left";
        if (flag[0]) {
            // 4 GiB + 1 is 4294967297 bytes, two more than FAT's 32-bit size field can hold. The
            // file is sparse, so it takes almost no disk space, and it needs two truncate calls
            // because one size argument cannot say "4G and 1".
            ASSERT_EQ(run_shell("truncate -s 4G " + dir_ + "/huge.bin && truncate -s +1 " + dir_ + "/huge.bin"), 0);
            out = sdimage("cp " + dir_ + "/huge.bin " + img + ":2/", &st);
            EXPECT_NE(st, 0);
            // The file would not fit in this volume anyway, so this text also shows that the FAT
            // limit is tested before the copy could run out of space.
            EXPECT_NE(out.find("has 4294967297 bytes: a FAT volume holds files up to 4 GiB - 1 byte"), std::string::npos) << out;
            EXPECT_EQ(sdimage("ls " + img + ":2/").find("huge.bin"), std::string::npos) << "nothing of huge.bin is written";
        }
        // A copy that was cut short must also give back its clusters; the checker would report any
        // left allocated without an owner.
        EXPECT_TRUE(fsck_partition(img, 2, fsck_for(flag), &report)) << report;
        run_shell("rm -f " + img);
    }
}

TEST_F(Sdimage, NamesInTheImageThatClimbOutStayInside) {
    REQUIRE_TOOLS("sfdisk");
    std::string img = dir_ + "/card.img";
    write_host_file(dir_ + "/x", pattern_bytes(10, 1));
    // Two files are needed: /d/..Xevil, whose name is changed below, and /evil in the root, which
    // a followed "../evil" would reach from /d.
    ASSERT_EQ(run_shell(std::string(SDIMAGE_PATH) + " create " + img + " 300M --fat32 && " + SDIMAGE_PATH + " mkdir " + img +
                        ":2/d && " + SDIMAGE_PATH + " cp " + dir_ + "/x " + img + ":2/d/..Xevil && " + SDIMAGE_PATH + " cp " +
                        dir_ + "/x " + img + ":2/evil"),
              0);
    // A hand-edited long name: "..Xevil" becomes "../evil" (the long-name
    // checksum covers only the short name, so the entry stays valid). The
    // layer gives the entry its short name instead.
    ImageBytes b{img};
    uint64_t base = sfdisk_entries(img).at(1).start * 512;
    // Searches the first 4 MiB of the partition only, which is enough to reach the entries of /d
    // on this small, nearly empty volume.
    std::vector<uint8_t> area = b.get(base, 4u << 20);
    // Long names are stored as UTF-16, low byte first. One long-name entry keeps its first five
    // characters side by side, so these four, "..Xe", are found as one run of eight bytes;
    // characters after the fifth lie further on in the entry.
    const uint8_t want[] = {'.', 0, '.', 0, 'X', 0, 'e', 0};
    auto at = std::search(area.begin(), area.end(), std::begin(want), std::end(want));
    ASSERT_NE(at, area.end());
    // Two characters of two bytes each come before the X, so it lies 4 bytes into the match.
    // Overwriting it with a slash turns the stored name into "../evil".
    b.put(base + (at - area.begin()) + 4, {'/', 0});
    std::string ls = sdimage("ls " + img + ":2/d");
    EXPECT_EQ(ls.find("../evil"), std::string::npos) << ls;
    EXPECT_NE(ls.find("XEVIL~1"), std::string::npos) << ls;

    int st;
    run_shell("mkdir " + dir_ + "/out");
    std::string out = sdimage("cp -r " + img + ":2/d " + dir_ + "/out/d", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/out/d/XEVIL~1"));
    // The copy goes to out/d, so a name "../evil" joined to it unchecked would have landed at
    // out/evil.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/out/evil"));
    // Removal is tried on the same entry: if its name were used as a path, this would delete /evil
    // from the root, which the next check looks for.
    out = sdimage("rm -r " + img + ":2/d", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_NE(sdimage("ls " + img + ":2/").find("evil"), std::string::npos) << "rm -r reached outside the folder";
}

}  // namespace

namespace {

// An image the user may not write still lists, reads and copies out; a
// change is refused with a message. As root the commands run as nobody.
TEST_F(Sdimage, ReadOnlyImageServesTheReadCommands) {
    REQUIRE_TOOLS("sfdisk", "setpriv");
    std::string img = dir_ + "/card.img";
    write_host_file(dir_ + "/x", pattern_bytes(3000, 7));
    ASSERT_TRUE(create(img, "300M"));
    ASSERT_EQ(sdimage("cp " + dir_ + "/x " + img + ":2/x"), "");
    // The temporary folder must be open for another user to pass through, the image is read-only
    // for everyone, and out is writable so that copying out can succeed.
    ASSERT_EQ(run_shell("chmod 0755 " + dir_ + " && chmod 0444 " + img + " && mkdir -m 0777 " + dir_ + "/out"), 0);
    // Root is not bound by permission bits, so as root the tool runs under user and group 65534
    // with no extra groups. Any other user is already held back by mode 0444.
    std::string as_user = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // Like sdimage(), but under the reduced user; here `st` is always written and must not be
    // null.
    auto run = [&](const std::string& args, int* st) {
        std::string out;
        *st = run_shell(as_user + SDIMAGE_PATH + " " + args, &out);
        return out;
    };
    int st;
    std::string out = run("info " + img + ":2", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_NE(out.find("exFAT"), std::string::npos) << out;
    out = run("ls " + img + ":2/", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_NE(out.find(" x"), std::string::npos) << out;
    out = run("cp " + img + ":2/x " + dir_ + "/out/x", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_TRUE(read_host_file(dir_ + "/out/x") == pattern_bytes(3000, 7));
    out = run("mkdir " + img + ":2/d", &st);
    EXPECT_NE(st, 0);
    EXPECT_NE(out.find("write-protected"), std::string::npos) << out;
    // A new image is built beside and renamed over the old one, which must not
    // get past a file the user may not write.
    ASSERT_EQ(run_shell("chmod 0777 " + dir_), 0);
    // The folder is writable by now, so a rename over the image would be allowed. Only the mode of
    // the image itself can make this fail.
    out = run("create " + img + " 300M --fat32", &st);
    EXPECT_NE(st, 0);
    EXPECT_NE(out.find(img + ": Permission denied"), std::string::npos) << out;
    // The refused create asked for FAT32, so an image that still says exFAT was not replaced.
    EXPECT_NE(run("info " + img + ":2", &st).find("exFAT"), std::string::npos);
}

}  // namespace

namespace {

// write_host_file with the folders above made first.
void put_host_file(const std::string& path, const std::vector<uint8_t>& data) {
    // The path must have a folder part, as an empty parent cannot be created. Folders that already
    // exist are no error, so several files can be put into one tree.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write_host_file(path, data);
}

TEST_F(Sdimage, SizesTakeEveryUnitInEitherCase) {
    // Units count in powers of 1024: 307200k is 307200 * 1024 = 314572800 bytes, the same as 300m
    // and as the plain number. The image file must have exactly that length.
    struct {
        const char* size;
        uint64_t bytes;
    } cases[] = {{"300m", 300ull << 20}, {"290M", 290ull << 20}, {"307200k", 300ull << 20}, {"300MiB", 300ull << 20},
                 {"1g", 1ull << 30}, {"314572800", 300ull << 20}};
    for (const auto& c : cases) {
        std::string img = dir_ + "/card.img";
        int st;
        std::string out = sdimage("create " + img + " " + c.size, &st);
        EXPECT_EQ(st, 0) << c.size << " said: " << out;
        EXPECT_EQ(std::filesystem::file_size(img), c.bytes) << c.size;
        run_shell("rm -f " + img);
    }
}

// A create that fails leaves the file it was given as it was; one that works
// replaces the file a link names and keeps the link.
TEST_F(Sdimage, CreateThatFailsKeepsTheOldImage) {
    std::string img = dir_ + "/victim.img", before, after;
    ASSERT_TRUE(create(img, "400M"));
    ASSERT_EQ(sdimage("mkdir " + img + ":2/kept"), "");
    // The digest covers the whole image, so a change in the table or in either volume shows, not
    // only one in the listing.
    run_shell("md5sum < " + img, &before);
    // The four fail for different reasons: below the minimum, above the MBR limit, a size that
    // does not parse and a type flag that is not accepted.
    for (const char* args : {" 289M --fat32", " 2T", " 12X", " 400M --fat16"}) {
        int st;
        sdimage("create " + img + args, &st);
        EXPECT_NE(st, 0) << args;
        run_shell("md5sum < " + img, &after);
        EXPECT_EQ(after, before) << args << ": the old image changed";
        EXPECT_NE(sdimage("ls " + img + ":2/").find("kept/"), std::string::npos) << args;
    }
    ASSERT_EQ(run_shell("ln -s victim.img " + dir_ + "/link.img"), 0);
    int st;
    sdimage("create " + dir_ + "/link.img 300M --fat32", &st);
    EXPECT_EQ(st, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ + "/link.img"));
    // Checks the file behind the link: it shrank from 400M to 300M, so the create went through the
    // link to its target.
    EXPECT_EQ(std::filesystem::file_size(img), 300ull << 20);
    EXPECT_NE(sdimage("info " + img + ":2").find("type: FAT32"), std::string::npos);
    // Counts the entries of the folder, victim.img and link.img. A temporary file left by any
    // create, failed or not, would make it three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 2)
        << "nothing but the image and the link is left";
}

// Links inside a copied folder: one to a folder is not followed (this one
// would loop), one to a file is that file, one to nothing is skipped; each
// skip is said and the copy goes on.
TEST_F(Sdimage, CopyDoesNotFollowLinksToFolders) {
    REQUIRE_TOOLS("sfdisk", "fsck.exfat");
    std::string img = dir_ + "/card.img", tree = dir_ + "/tree", report;
    ASSERT_TRUE(create(img, "300M"));
    put_host_file(dir_ + "/real.txt", pattern_bytes(777, 5));
    put_host_file(tree + "/sub/f.bin", pattern_bytes(100, 6));
    // Link targets are relative to the folder that holds the link. So sub/up leads back to tree
    // itself, and file-link leads to real.txt outside the copied tree.
    ASSERT_EQ(run_shell("ln -s .. " + tree + "/sub/up && ln -s ../real.txt " + tree + "/file-link && ln -s nowhere " + tree +
                        "/dangling && mkfifo " + tree + "/pipe"),
              0);
    int st;
    std::string out = sdimage("cp -r " + tree + " " + img + ":2/", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_NE(out.find("skipped " + tree + "/sub/up: a symbolic link to a directory, not followed"), std::string::npos) << out;
    EXPECT_NE(out.find("skipped " + tree + "/dangling: a symbolic link to nothing"), std::string::npos) << out;
    EXPECT_NE(out.find("skipped " + tree + "/pipe: not a regular file or directory"), std::string::npos) << out;
    EXPECT_TRUE(card_bytes(img + ":2/tree/file-link") == pattern_bytes(777, 5));
    EXPECT_TRUE(card_bytes(img + ":2/tree/sub/f.bin") == pattern_bytes(100, 6));
    // Listing the folder gives the same text as listing f.bin alone, so f.bin is the only entry
    // and nothing was made for the skipped link.
    EXPECT_EQ(sdimage("ls " + img + ":2/tree/sub"), sdimage("ls " + img + ":2/tree/sub/f.bin"));
    EXPECT_TRUE(fsck_partition(img, 2, "fsck.exfat", &report)) << report;
    // A link the user names is followed as given.
    out = sdimage("cp -r " + tree + "/sub/up " + img + ":2/named", &st);
    EXPECT_EQ(st, 0) << out;
    // sub/up leads to tree, so /named receives the contents of tree, and sub/f.bin appears below
    // it.
    EXPECT_NE(sdimage("ls " + img + ":2/named/sub").find("f.bin"), std::string::npos);
}

// Several sources that the card would store under one name are refused
// before anything is copied, on both volume types.
TEST_F(Sdimage, SourcesThatLandOnOneCardNameAreRefused) {
    for (const char* flag : kVolumeTypes) {
        SCOPED_TRACE(type_name(flag));
        std::string img = dir_ + "/card.img";
        ASSERT_TRUE(create(img, "300M", flag));
        // Each pair is two names on the host but one on the card: they differ in ASCII case, in
        // the case of a non-ASCII letter (the UTF-8 bytes of ü and Ü), in a trailing dot or in a
        // trailing space.
        struct {
            std::string a, b;
        } pairs[] = {{"Case", "CASE"}, {"\xC3\xBC.txt", "\xC3\x9C.txt"}, {"dot.", "dot"}, {"space ", "space"}};
        for (const auto& p : pairs) {
            // The two files lie in separate folders and have different lengths, so they clash only
            // in the name they would get on the card.
            put_host_file(dir_ + "/a/" + p.a, pattern_bytes(10, 1));
            put_host_file(dir_ + "/b/" + p.b, pattern_bytes(20, 2));
            int st;
            std::string out = sdimage("cp '" + dir_ + "/a/" + p.a + "' '" + dir_ + "/b/" + p.b + "' " + img + ":2/", &st);
            EXPECT_NE(st, 0) << p.a;
            EXPECT_NE(out.find("would both be"), std::string::npos) << p.a << " said: " << out;
            EXPECT_EQ(sdimage("ls " + img + ":2/"), "") << p.a << ": something was copied";
            // In one folder walked by -r, the same.
            put_host_file(dir_ + "/both/" + p.a, pattern_bytes(10, 1));
            put_host_file(dir_ + "/both/" + p.b, pattern_bytes(20, 2));
            out = sdimage("cp -r " + dir_ + "/both " + img + ":2/", &st);
            EXPECT_NE(st, 0) << p.a;
            EXPECT_NE(out.find("would both be"), std::string::npos) << p.a << " said: " << out;
            // An empty listing means that the folder was created but neither of the two files was
            // put in it; picking one of them would hide the loss of the other.
            EXPECT_EQ(sdimage("ls " + img + ":2/both"), "") << p.a;
            run_shell("rm -rf " + dir_ + "/a " + dir_ + "/b " + dir_ + "/both");
            // The next pair expects an empty root after its refused copy, so the folder left by
            // this one has to go.
            sdimage("rm -r " + img + ":2/both");
        }
        run_shell("rm -f " + img);
    }
}

// The ways users name places: ".", "./" and "x/.." as a source (its
// contents), "//" in a card path, two spellings of one image, "./" before a
// host file whose name looks like a card place, mkdir -p.
TEST_F(Sdimage, PlacesAsUsersSpellThem) {
    // Relative sources depend on the current folder, so these commands change into src within the
    // same shell before they run the tool.
    std::string img = dir_ + "/h.img", in_dir = "cd " + dir_ + "/src && " + SDIMAGE_PATH + " ";
    ASSERT_TRUE(create(img, "300M"));
    put_host_file(dir_ + "/src/one.txt", pattern_bytes(11, 1));
    put_host_file(dir_ + "/src/sub/two.txt", pattern_bytes(22, 2));
    std::string out;
    // All three spellings name src itself. Its contents must land directly in the root of the
    // card, with no folder called "." or ".." or "src" in between.
    for (const char* source : {".", "./", "sub/.."}) {
        SCOPED_TRACE(source);
        EXPECT_EQ(run_shell(in_dir + "cp -r " + source + " " + img + ":2/", &out), 0) << out;
        EXPECT_TRUE(card_bytes(img + ":2/one.txt") == pattern_bytes(11, 1));
        EXPECT_TRUE(card_bytes(img + ":2/sub/two.txt") == pattern_bytes(22, 2));
        EXPECT_EQ(sdimage("ls " + img + ":2//"), sdimage("ls " + img + ":2/"));
        // Empties the card again, so that the next spelling cannot pass on files left by the one
        // before.
        sdimage("rm -r " + img + ":2/sub");
        sdimage("rm " + img + ":2/one.txt");
    }
    // The second command names one image in two ways, once relative and once by its full path with
    // "/./" in it. Source and destination must be recognised as the same card for a copy within it
    // to work.
    EXPECT_EQ(run_shell("cd " + dir_ + " && " + SDIMAGE_PATH + " cp src/one.txt h.img:2/a && " + SDIMAGE_PATH +
                            " cp ./h.img:2/a " + dir_ + "/./h.img:2//b",
                        &out),
              0)
        << out;
    EXPECT_TRUE(card_bytes(img + ":2/b") == pattern_bytes(11, 1));
    // "name:2" is a real host folder here, so ./name:2/x has the shape of a card place and yet
    // names a host file, whose 33 bytes must arrive.
    put_host_file(dir_ + "/name:2/x", pattern_bytes(33, 3));
    EXPECT_EQ(run_shell("cd " + dir_ + " && " + SDIMAGE_PATH + " cp ./name:2/x h.img:2/x", &out), 0) << out;
    EXPECT_TRUE(card_bytes(img + ":2/x") == pattern_bytes(33, 3));
    int st;
    // The second round finds every folder in place; with -p that counts as success, unlike a plain
    // mkdir.
    for (int i = 0; i < 2; i++) {
        out = sdimage("mkdir -p " + img + ":2/p/q/r", &st);
        EXPECT_EQ(st, 0) << out;
    }
    EXPECT_NE(sdimage("ls " + img + ":2/p/q").find("r/"), std::string::npos);
    out = sdimage("mkdir -p " + img + ":2/x/y", &st);
    EXPECT_NE(st, 0);
    // The message names /x, the file that blocks the way, and not the full path /x/y that was
    // asked for.
    EXPECT_NE(out.find(img + ":2/x: exists and is not a directory"), std::string::npos) << out;
    // A file onto a folder says so.
    sdimage("mkdir -p " + img + ":2/src/one.txt");
    // The card now has a folder at /src/one.txt where the host tree has a file. The copy must fail
    // with both paths named instead of removing the folder or writing into it.
    out = sdimage("cp -r " + dir_ + "/src " + img + ":2/", &st);
    EXPECT_NE(st, 0);
    EXPECT_NE(out.find(img + ":2/src/one.txt is a directory: the file " + dir_ + "/src/one.txt cannot replace it"),
              std::string::npos)
        << out;
}

}  // namespace
