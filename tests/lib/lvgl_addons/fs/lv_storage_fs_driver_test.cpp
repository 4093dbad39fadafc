// The toolkit's file layer through the storage driver on a host directory:
// reads through the read cache, every seek, directories, and failures the
// storage reports coming back as errors, never as success.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>

#include <filesystem>

#include "device_run.h"
#include "host_dir_storage.h"
#include "lv_storage_fs_driver.h"
#include "lvgl.h"
#include "record.h"
#include "storage.h"

namespace {

// One card seen from two sides: root lets a test look at the host files directly, and storage is
// what the driver goes through.
struct Card {
    std::string root;
    Storage* storage;
};

// A host directory with `files` behind /ext, the driver registered on it.
void with_card(const std::function<void(Card&)>& body, uint64_t capacity = UINT64_MAX) {
    char dir[] = "/tmp/lv_fs_test_XXXXXX";
    Card card{mkdtemp(dir), nullptr};
    std::string content;
    // 9000 bytes are more than the 5120-byte read cache, so a whole read cannot come from one
    // window. The alphabet repeats every 26 bytes; being off by one window would shift the letters
    // by 5120 % 26 = 24 and show.
    for(int i = 0; i < 9000; i++) content += static_cast<char>('a' + i % 26);
    // The files are written straight to the host before the storage exists, so the capacity limit
    // does not stop them. Each temporary stream closes at the end of its statement, which puts its
    // content on disk.
    std::ofstream(card.root + "/letters.bin") << content;
    std::filesystem::create_directory(card.root + "/folder");
    std::ofstream(card.root + "/folder/one.image") << "1";
    std::ofstream(card.root + "/folder/two.anim") << "2";
    card.storage = host_dir_storage_alloc({card.root, capacity});
    device_run([&] {
        // The record has to exist before the driver starts, as the driver works on that storage.
        yora_record_create(RECORD_STORAGE, card.storage);
        lv_storage_driver_init();
        body(card);
    });
    // Checked after the run and before the storage is freed, while the count can still be asked
    // for.
    EXPECT_EQ(host_dir_storage_open_files(card.storage), 0) << "every file the toolkit opened is closed";
    host_dir_storage_free(card.storage);
    std::filesystem::remove_all(card.root);
}

// The expected byte at a file offset, by the same rule that filled letters.bin.
char letter(uint32_t pos) { return static_cast<char>('a' + pos % 26); }

}  // namespace

TEST(LvStorageFs, ReadsAndSeeksThroughTheCacheMatchTheFile) {
    with_card([](Card&) {
        lv_fs_drv_t* drv = lv_fs_get_drv('C');
        ASSERT_NE(drv, nullptr);
        EXPECT_EQ(drv->cache_size, 5120u);
        lv_fs_file_t f;
        ASSERT_EQ(lv_fs_open(&f, "/ext/letters.bin", LV_FS_MODE_RD), LV_FS_RES_OK) << "plain paths go to drive C";
        uint32_t size = 0;
        ASSERT_EQ(lv_fs_size(&f, &size), LV_FS_RES_OK);
        EXPECT_EQ(size, 9000u);
        // An offset from the end counts backwards: 100 gives 9000 - 100 = 8900. One larger than
        // the file stops at 0, so 9001 and UINT32_MAX both land on the first byte.
        const struct {
            uint32_t pos;
            lv_fs_whence_t whence;
            uint32_t expect;  // where the file stands afterwards
        } seeks[] = {
            {10, LV_FS_SEEK_SET, 10},     {5, LV_FS_SEEK_CUR, 15},         {0, LV_FS_SEEK_END, 9000},
            {100, LV_FS_SEEK_END, 8900},  {9000, LV_FS_SEEK_END, 0},       {9001, LV_FS_SEEK_END, 0},
            {8000, LV_FS_SEEK_SET, 8000}, {UINT32_MAX, LV_FS_SEEK_END, 0},
        };
        for(const auto& s : seeks) {
            // Starts from 4, which no row expects, so a seek that does nothing is caught.
            ASSERT_EQ(lv_fs_seek(&f, 4, LV_FS_SEEK_SET), LV_FS_RES_OK);
            if(s.whence == LV_FS_SEEK_CUR) {
                // The relative row needs a known start: 10 + 5 gives the expected 15.
                ASSERT_EQ(lv_fs_seek(&f, 10, LV_FS_SEEK_SET), LV_FS_RES_OK);
            }
            EXPECT_EQ(lv_fs_seek(&f, s.pos, s.whence), LV_FS_RES_OK) << s.pos << "/" << s.whence;
            // 1 is not an expected position either, so a tell that leaves its output untouched
            // fails.
            uint32_t at = 1;
            EXPECT_EQ(lv_fs_tell(&f, &at), LV_FS_RES_OK);
            EXPECT_EQ(at, s.expect) << s.pos << "/" << s.whence;
            char got[3] = {};
            uint32_t n = 0;
            EXPECT_EQ(lv_fs_read(&f, got, 3, &n), LV_FS_RES_OK);
            // At the end of the file nothing is left, and the read must still succeed with a count
            // of 0.
            const uint32_t left = 9000 - s.expect;
            EXPECT_EQ(n, left < 3 ? left : 3);
            for(uint32_t i = 0; i < n; i++) EXPECT_EQ(got[i], letter(s.expect + i)) << s.expect + i;
        }
        // A read across the end of the cache window and one larger than it.
        static char big[9000];
        // Bytes 5000 to 5299 lie on both sides of offset 5120, the cache size.
        ASSERT_EQ(lv_fs_seek(&f, 5000, LV_FS_SEEK_SET), LV_FS_RES_OK);
        uint32_t n = 0;
        EXPECT_EQ(lv_fs_read(&f, big, 300, &n), LV_FS_RES_OK);
        EXPECT_EQ(n, 300u);
        ASSERT_EQ(lv_fs_seek(&f, 0, LV_FS_SEEK_SET), LV_FS_RES_OK);
        EXPECT_EQ(lv_fs_read(&f, big, sizeof(big), &n), LV_FS_RES_OK);
        EXPECT_EQ(n, 9000u);
        // Counts the mismatches, so a bad read gives one failure instead of thousands.
        size_t wrong = 0;
        for(uint32_t i = 0; i < n; i++) wrong += big[i] != letter(i);
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);

        EXPECT_NE(lv_fs_open(&f, "/ext/missing.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
        EXPECT_EQ(lv_fs_open(&f, "C:/ext/letters.bin", LV_FS_MODE_RD), LV_FS_RES_OK) << "an explicit drive";
        EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);
    });
}

TEST(LvStorageFs, DirectoriesListTheirEntries) {
    with_card([](Card&) {
        lv_fs_drv_t* drv = lv_fs_get_drv('C');
        // Calls the driver's callbacks directly, so the path carries no drive letter.
        void* dir = drv->dir_open_cb(drv, "/ext/folder");
        ASSERT_NE(dir, nullptr);
        std::set<std::string> names;
        char name[64];
        while(drv->dir_read_cb(drv, dir, name, sizeof(name)) == LV_FS_RES_OK) names.insert(name);
        // A set, because the host may list a directory in any order. The exact match also means
        // that no "." or ".." entry comes through.
        EXPECT_EQ(names, (std::set<std::string>{"one.image", "two.anim"}));
        EXPECT_EQ(drv->dir_close_cb(drv, dir), LV_FS_RES_OK);
        EXPECT_EQ(drv->dir_open_cb(drv, "/ext/nowhere"), nullptr);
    });
}

// A storage failure is not a short read or write: the toolkit is told.
TEST(LvStorageFs, StorageFailuresAreHardwareErrors) {
    with_card([](Card&) {
        lv_fs_file_t f;
        // The host opens a folder for reading, and the read then fails.
        ASSERT_EQ(lv_fs_open(&f, "/ext/folder", LV_FS_MODE_RD), LV_FS_RES_OK);
        char buf[16];
        // A non-zero start value shows that the failed read sets the count to 0 itself; the write
        // below does the same.
        uint32_t n = 99;
        EXPECT_EQ(lv_fs_read(&f, buf, sizeof(buf), &n), LV_FS_RES_HW_ERR);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);

        // A write to a card with no room left.
        ASSERT_EQ(lv_fs_open(&f, "/ext/letters.bin", LV_FS_MODE_WR), LV_FS_RES_OK);
        n = 99;
        // The file was there before the storage with capacity 0, so opening it succeeds and only
        // the write meets the limit.
        EXPECT_EQ(lv_fs_write(&f, "xyz", 3, &n), LV_FS_RES_HW_ERR);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);
    }, /*capacity=*/0);
}

TEST(LvStorageFs, WritesReachTheFile) {
    with_card([](Card& card) {
        lv_fs_file_t f;
        ASSERT_EQ(lv_fs_open(&f, "/ext/letters.bin", static_cast<lv_fs_mode_t>(LV_FS_MODE_WR | LV_FS_MODE_RD)), LV_FS_RES_OK);
        // Writing three bytes at offset 2 turns "abcdef" into "abXYZf". The untouched f shows that
        // opening for writing did not cut the file.
        ASSERT_EQ(lv_fs_seek(&f, 2, LV_FS_SEEK_SET), LV_FS_RES_OK);
        uint32_t n = 0;
        EXPECT_EQ(lv_fs_write(&f, "XYZ", 3, &n), LV_FS_RES_OK);
        EXPECT_EQ(n, 3u);
        EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);
        // Reads the host file directly, past the toolkit and its cache, and only after the close.
        std::ifstream in(card.root + "/letters.bin");
        std::string head(6, '\0');
        in.read(head.data(), 6);
        EXPECT_EQ(head, "abXYZf");
        // Opening for writing never creates a file.
        EXPECT_NE(lv_fs_open(&f, "/ext/new.bin", LV_FS_MODE_WR), LV_FS_RES_OK);
        EXPECT_FALSE(std::filesystem::exists(card.root + "/new.bin"));
    });
}
