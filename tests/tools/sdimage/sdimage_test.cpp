// The sdimage tool, run as users run it, its images judged by sfdisk,
// fsck.exfat, fsck.fat and mtools.
#include <filesystem>

#include "card_fixture.h"

namespace {

std::string sdimage(const std::string& args, int* status = nullptr) {
    std::string out;
    int st = run_shell(std::string(SDIMAGE_PATH) + " " + args, &out);
    if (status) *status = st;
    return out;
}

class Sdimage : public ::testing::Test {
protected:
    void SetUp() override { dir_ = temp_dir(); }
    void TearDown() override { run_shell("rm -rf " + dir_); }
    bool fsck_partition(const std::string& img, int n, const char* tool, std::string* report) {
        auto parts = sfdisk_entries(img);
        std::string part = dir_ + "/part.img";
        run_shell("dd if=" + img + " of=" + part + " bs=512 skip=" + std::to_string(parts.at(n - 1).start) + " count=" +
                  std::to_string(parts.at(n - 1).size) + " conv=sparse status=none");
        bool ok = run_shell(std::string("PATH=$PATH:/usr/sbin:/sbin ") + tool + " -n " + part, report) == 0;
        run_shell("rm -f " + part);
        return ok;
    }
    std::string dir_;
};

TEST_F(Sdimage, CreateLaysOutTheDevicesPartitions) {
    REQUIRE_TOOLS("sfdisk", "fsck.exfat");
    std::string img = dir_ + "/card.img", report;
    int st;
    sdimage("create " + img + " 1G", &st);
    ASSERT_EQ(st, 0);
    auto parts = sfdisk_entries(img);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].size, 0x80000u);
    EXPECT_EQ(parts[1].start + parts[1].size, (1u << 30) / 512);
    EXPECT_TRUE(fsck_partition(img, 1, "fsck.exfat", &report)) << report;
    EXPECT_TRUE(fsck_partition(img, 2, "fsck.exfat", &report)) << report;
    std::string info = sdimage("info " + img + ":2", &st);
    EXPECT_EQ(st, 0);
    EXPECT_NE(info.find("type: exFAT"), std::string::npos) << info;
    EXPECT_NE(info.find("total: "), std::string::npos) << info;
}

TEST_F(Sdimage, CopiesTreesInAndOutAndChangesThem) {
    REQUIRE_TOOLS("sfdisk", "fsck.exfat", "fsck.fat", "mcopy");
    for (const char* flag : {"", " --fat32"}) {
        SCOPED_TRACE(flag[0] ? "FAT32" : "exFAT");
        std::string img = dir_ + "/card.img", report;
        int st;
        sdimage("create " + img + " 400M" + flag, &st);
        ASSERT_EQ(st, 0);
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
        t.erase("Sub Dir/");
        t.erase("Sub Dir/deeper/");
        t.erase("Sub Dir/deeper/inner.bin");
        sdimage("cp -r " + img + ":2/src " + dir_ + "/back", &st);
        ASSERT_EQ(st, 0);
        expect_same_tree(t, read_host_tree(dir_ + "/back"));
        std::string ls = sdimage("ls " + img + ":1/backup", &st);
        EXPECT_NE(ls.find("300001  big.bin"), std::string::npos) << ls;
        EXPECT_EQ(sdimage("cat " + img + ":2/src/lower.txt"), std::string(t["lower.txt"].begin(), t["lower.txt"].end()));
        const char* tool = flag[0] ? "fsck.fat" : "fsck.exfat";
        EXPECT_TRUE(fsck_partition(img, 1, tool, &report)) << report;
        EXPECT_TRUE(fsck_partition(img, 2, tool, &report)) << report;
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
    REQUIRE_TOOLS("sfdisk");
    std::string img = dir_ + "/card.img";
    ASSERT_EQ(run_shell("truncate -s 400M " + img + " && printf 'label: dos\\nstart=2048, size=524288, type=7\\nstart=526336, type=7\\n' | "
                        "PATH=$PATH:/usr/sbin:/sbin sfdisk -q " + img),
              0);
    std::string good = dir_ + "/good.img";
    ASSERT_EQ(run_shell(std::string(SDIMAGE_PATH) + " create " + good + " 400M"), 0);
    run_shell("cp " + good + " " + dir_ + "/short.img && truncate -s 300M " + dir_ + "/short.img");
    struct {
        std::string args, message;
    } cases[] = {
        {"ls " + img + ":2/", "not a FAT/exFAT volume"},
        {"ls " + good + ":2/missing", "no such file or directory"},
        {"cat " + good + ":2/missing/x", "no such directory"},
        {"ls " + dir_ + "/short.img:2/", "image truncated"},
        {"info " + dir_ + "/absent.img:1", "No such file or directory"},
        {"mkdir " + good + ":2/a*b", "invalid name"},
        {"cp " + dir_ + "/nothing " + good + ":2/", "no such file or directory"},
        {"ls " + good, "is not IMAGE:1/path or IMAGE:2/path"},
        {"create " + dir_ + "/tiny.img 10M", "too small"},
        {"create " + dir_ + "/odd.img 12X", "use a number with K, M or G"},
    };
    for (const auto& c : cases) {
        int st;
        std::string out = sdimage(c.args, &st);
        EXPECT_NE(st, 0) << c.args;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << " said: " << out;
    }
}

}  // namespace
