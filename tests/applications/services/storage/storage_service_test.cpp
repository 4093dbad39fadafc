// The storage service end to end: the service thread on the simulated CPU,
// the card model on an image built with the standard tools, and the results
// judged by mtools, fsck and sfdisk.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "card_device_run.h"
#include "card_image_fixture.h"
#include "storage.h"
#include "storage_i.h"
#include "storage_power_link.h"
#include "storages/storage_ext_sdmmc.h"
#include "sim_device.h"
#include "thread.h"
#include "yora_event_flag.h"
#include "yora_message_queue.h"
#include "yora_string.h"

namespace {

// One sector is 512 bytes, so 2048 of them make 1 MiB. Partition sizes in the tests are sector
// counts: 0x80000 is 524288, or 256 * kMiB, the 256 MiB of the default backup partition.
constexpr uint64_t kMiB = 2048;  // sectors
// SetUp skips a test when one of these is not installed. Tests that also need fsck.exfat ask for
// it themselves, so the FAT tests still run on a host without it.
const std::vector<std::string> kTools = {"sfdisk", "mkfs.fat", "mcopy", "mtype", "fsck.fat"};

using Body = std::function<void(Storage*)>;

// The client code of one run. A test that passes a single lambda in braces leaves second empty.
// The lambdas capture the test's locals by reference, and the tests read those locals once
// run_storage has returned.
struct Run {
    Body body;
    Body second;  // optional: a second client thread
};

// The device's console, for the story of a failing run.
std::string console;

// Boots the storage service on the image and runs the client body (and an
// optional second client) against it, the console echoed to stderr.
void run_storage(const std::string& image, Run run, const SdCardConfig& config = {}) {
    CardRunOptions options;
    options.card = config;
    options.second = run.second;
    options.log_level = YoraLogLevelInfo;
    options.echo_log = true;
    // An ASSERT that fails inside a client body leaves that lambda alone, so the run goes on to
    // its end and the test's checks on the image after the run are still made.
    const DeviceRun result = card_device_run(image, run.body, options);
    // Copied ahead of the check below, so the log of a run that ended badly is there as well. Each
    // run replaces the log of the one before; the start-up test searches it for the service's
    // error line.
    console = result.log;
    EXPECT_EQ(result.end, SimKernelEndHalted) << result.message;
}

// Common course of the tests: build_card makes the image file, run_storage boots the service on it
// and runs the clients, and then the host tools judge what the service left in the file. Image
// checks belong after the run, when the device no longer works on the file.
class StorageServiceTest : public ::testing::Test {
protected:
    // A skip here keeps the test body from running, but TearDown still runs; image_ is then still
    // empty, which is how TearDown knows that there is nothing to delete.
    void SetUp() override {
        std::string missing = card_tools_missing(kTools);
        if(!missing.empty()) GTEST_SKIP() << "needs " << missing << " (scripts/setup installs them)";
        // This only chooses the path. The file itself comes from build_card, so a test can pick
        // its own partition sizes and filesystems first.
        image_ = card_scratch_path("storage_card");
    }
    void TearDown() override {
        if(!image_.empty()) std::remove(image_.c_str());
    }
    // The device's layout: 256 MiB backup partition, the rest data; FAT32 both.
    void build_card(uint64_t backup_sectors = 0x80000, uint64_t data_sectors = 64 * kMiB,
                    CardFs backup_fs = CardFs::Fat32, CardFs data_fs = CardFs::Fat32) {
        std::string error;
        // The 2048 sectors in front are the 1 MiB before the first partition, and a size of 0
        // gives the second partition the rest. With the defaults the card has 2048 + 524288 +
        // 131072 = 657408 sectors, which is 321 MiB.
        ASSERT_TRUE(card_image_build(image_, 2048 + backup_sectors + data_sectors,
                                     {{backup_sectors, backup_fs}, {0, data_fs}}, &error))
            << error;
    }
    // Reads a file from the image without the code under test. Partitions count from 1: 1 is the
    // backup (/bkp), 2 the data (/ext), and the path is given without the storage's name. It
    // checks with EXPECT because ASSERT cannot be used in a function that returns a value.
    std::string mtype(int partition, const std::string& path) {
        std::string out;
        EXPECT_EQ(card_run("mtype -i " + card_mtools_target(image_, partition) + " ::" + path, &out), 0) << out;
        return out;
    }
    // fsck.fat's verbose report of the partition; a volume it finds damaged fails the test.
    std::string fsck_report(int partition) {
        // fsck.fat gets the partition as a file of its own, cut out next to the image. With -n it
        // repairs nothing, and an exit code other than 0 fails the test. The copy is removed on
        // that path too, since EXPECT does not return.
        std::string part = image_ + ".p" + std::to_string(partition);
        EXPECT_TRUE(card_image_extract_partition(image_, partition, part));
        std::string out;
        EXPECT_EQ(card_run("fsck.fat -nv '" + part + "'", &out), 0) << out;
        std::remove(part.c_str());
        return out;
    }
    // Drops the report; the check is the one on the exit code inside fsck_report. It suits FAT
    // volumes, and the exFAT tests run fsck.exfat themselves.
    void expect_fsck_clean(int partition) {
        fsck_report(partition);
    }
    // Empty until SetUp has found the tools; TearDown deletes the file only when this is set.
    std::string image_;
};

// Lower-case test data in which misplaced blocks show. The i / 251 term moves the 26-letter cycle
// on by one every 251 bytes: byte 251 is (1757 + 1) % 26 = 16, a 'q', where the plain cycle would
// give 'p'. Data displaced by 512 bytes differs in every letter, because the index moves by 24 or
// 25 modulo 26. The whole repeats after 26 * 251 = 6526 bytes, no multiple of 512.
std::string pattern(size_t size) {
    std::string data(size, '\0');
    for(size_t i = 0; i < size; i++) data[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return data;
}

// One request straight onto the service's queue; false when no answer comes within a second.
bool send_request(Storage* storage, uint8_t command, SAData* data, SAReturn* ret) {
    // The flag is how the service reports the request done: it sets bit 0 and the caller waits for
    // it. The message holds pointers to data and ret, so both have to stay alive until the answer
    // is in.
    YoraEventFlag* lock = yora_event_flag_alloc();
    StorageMessage message = {lock, command, data, ret};
    EXPECT_EQ(yora_message_queue_put(storage->message_queue, &message, YoraWaitForever), YoraStatusOk);
    // The comparison is with exactly 1, because the wait returns the flags it saw or an error
    // code; a time-out therefore counts as unanswered.
    bool answered = yora_event_flag_wait(lock, 1, YoraFlagWaitAny, 1000) == 1u;
    yora_event_flag_free(lock);
    return answered;
}

// A directory open has no non-blocking form: one attempt, as the client makes it.
bool dir_open_once(File* file, const char* path) {
    SAData data = {};
    data.dopen = {file, path, yora_thread_get_current_id()};
    // Zeroed, so bool_value reads as false if no answer was written.
    SAReturn ret = {};
    // The request goes straight to the queue, past storage_dir_open, so the handle has to be
    // marked as a directory here. The conflict test later asks storage_file_is_dir which close
    // call fits the handle.
    file->type = FileTypeOpenDir;
    EXPECT_TRUE(send_request(file->storage, StorageCommandDirOpen, &data, &ret));
    return ret.bool_value;
}

// Creates or empties the file, then writes data in one call; a failed open or a short write gives
// false. Empty data still creates the file, since writing 0 bytes returns the 0 that is expected.
// There is no separate close: storage_file_free closes a handle that is still open.
bool write_file(Storage* storage, const char* path, const std::string& data) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, data.data(), data.size()) == data.size();
    storage_file_free(file);
    return ok;
}

// Sizes around the 16-bit request limit: every byte must land, in order.
TEST_F(StorageServiceTest, FilesWrittenThroughTheApiReadBackWithMtools) {
    build_card();
    // 65535 is the largest count that 16 bits hold, and 65536 would wrap to 0. 200001 is 3 * 65535
    // + 3396, so it takes at least four requests and shows whether the pieces follow one another
    // without a gap.
    const size_t sizes[] = {0, 1, 65535, 65536, 200001};
    run_storage(image_, {[&](Storage* storage) {
                    ASSERT_TRUE(storage_simply_mkpath(storage, "/ext/deep/er"));
                    for(size_t size : sizes) {
                        std::string path = "/ext/deep/er/f" + std::to_string(size) + ".bin";
                        EXPECT_TRUE(write_file(storage, path.c_str(), pattern(size))) << path;
                    }
                    File* file = storage_file_alloc(storage);
                    ASSERT_TRUE(storage_file_open(file, "/ext/deep/er/f200001.bin", FSAM_READ, FSOM_OPEN_EXISTING));
                    // Ten bytes more than the file holds: the read has to stop at 200001 and
                    // report that count without an error, so a short read at the end of a file is
                    // not a failure.
                    std::string back(200001 + 10, '\0');
                    EXPECT_EQ(storage_file_read(file, back.data(), back.size()), 200001u);
                    EXPECT_EQ(storage_file_get_error(file), FSE_OK);
                    // At the end of the file a further read gives 0, and so does a request for 0
                    // bytes. The comparison with the pattern comes after both, so it would also
                    // show if they had changed the start of the buffer.
                    EXPECT_EQ(storage_file_read(file, back.data(), 10), 0u);
                    EXPECT_EQ(storage_file_read(file, back.data(), 0), 0u);
                    back.resize(200001);
                    EXPECT_EQ(back, pattern(200001));
                    storage_file_free(file);
                }});
    for(size_t size : sizes) {
        // Partition 2 is what the service calls /ext, hence the path without that prefix. mtype
        // reads the files independently of the service, so an error that cancels out between its
        // write and its read shows up here.
        EXPECT_EQ(mtype(2, "/deep/er/f" + std::to_string(size) + ".bin"), pattern(size)) << size;
    }
    expect_fsck_clean(2);
    // The run wrote nothing to the backup partition; a damaged filesystem there would mean that
    // blocks went to the wrong partition.
    expect_fsck_clean(1);
}

TEST_F(StorageServiceTest, PathsNameStoragesAndRoots) {
    build_card();
    run_storage(image_, {[&](Storage* storage) {
                    // A storage's root has no directory entry to stat, so the name is invalid,
                    // while creating it reports that it exists. The next lines show that a
                    // storage's name has to match whole and in its exact case: /extra only begins
                    // with /ext, and /EXT is no storage although file names below /ext ignore
                    // case.
                    EXPECT_EQ(storage_common_stat(storage, "/ext", nullptr), FSE_INVALID_NAME);
                    EXPECT_EQ(storage_common_mkdir(storage, "/ext"), FSE_EXIST);
                    EXPECT_EQ(storage_common_stat(storage, "/extra/x", nullptr), FSE_INVALID_NAME);
                    EXPECT_EQ(storage_common_stat(storage, "/EXT/x", nullptr), FSE_INVALID_NAME);
                    EXPECT_EQ(storage_common_stat(storage, "/ext/missing", nullptr), FSE_NOT_EXIST);
                    // Made twice on purpose: storage_simply_mkdir counts a directory that is
                    // already there as success, unlike storage_common_mkdir, which returns
                    // FSE_EXIST. For storage_file_exists a directory is no file.
                    EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/d"));
                    EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/d"));
                    EXPECT_FALSE(storage_file_exists(storage, "/ext/d"));
                    ASSERT_TRUE(write_file(storage, "/ext/d/one", "1"));
                    EXPECT_TRUE(storage_file_exists(storage, "/ext/d/one"));

                    File* dir = storage_file_alloc(storage);
                    ASSERT_TRUE(storage_dir_open(dir, "/ext/d"));
                    FileInfo info;
                    char name[8];
                    // The end of a listing is a false return with FSE_NOT_EXIST as the error, not
                    // a failure of its own. The second pass shows that a rewind after the end
                    // makes the same entry come again.
                    for(int pass = 0; pass < 2; pass++) {
                        ASSERT_TRUE(storage_dir_read(dir, &info, name, sizeof(name)));
                        EXPECT_STREQ(name, "one");
                        EXPECT_FALSE(storage_dir_read(dir, &info, name, sizeof(name)));
                        EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
                        EXPECT_TRUE(storage_dir_rewind(dir));
                    }
                    storage_file_free(dir);

                    // /data is the calling app's own folder, made on first use; a stat makes nothing.
                    EXPECT_EQ(storage_common_stat(storage, "/data/cfg", nullptr), FSE_NOT_EXIST);
                    // Looks for the parent folder right after the failed stat through /data: had
                    // the stat created the app's folder on the way, apps_data would now exist.
                    EXPECT_EQ(storage_common_stat(storage, "/ext/apps_data", nullptr), FSE_NOT_EXIST);
                    // Longer first names are no aliases and name no storage.
                    File* other = storage_file_alloc(storage);
                    EXPECT_FALSE(storage_file_open(other, "/database/x", FSAM_WRITE, FSOM_CREATE_ALWAYS));
                    EXPECT_EQ(storage_file_get_error(other), FSE_INVALID_NAME);
                    storage_file_free(other);
                    EXPECT_EQ(storage_common_mkdir(storage, "/assetsx"), FSE_INVALID_NAME);
                    // The two refused names begin like /data and /assets. This shows that neither
                    // request created an app folder before it was turned down.
                    EXPECT_EQ(storage_common_stat(storage, "/ext/apps_data", nullptr), FSE_NOT_EXIST);
                    ASSERT_TRUE(write_file(storage, "/data/cfg", "x"));
                    // The file written as /data/cfg is found under its real path; the client
                    // thread's application id is tester. The mtype call after the run confirms the
                    // same place on the card.
                    EXPECT_TRUE(storage_file_exists(storage, "/ext/apps_data/tester/cfg"));
                    EXPECT_EQ(storage_common_stat(storage, "/assets/none", nullptr), FSE_NOT_EXIST);

                    // An unknown command still releases its caller and leaves the slot alone.
                    SAData data = {};
                    SAReturn ret = {};
                    // A mark in the result slot: command 99 has to wake its caller without writing
                    // a result, so the value must still be 0x1234 after the answer.
                    ret.uint64_value = 0x1234;
                    EXPECT_TRUE(send_request(storage, 99, &data, &ret));
                    EXPECT_EQ(ret.uint64_value, 0x1234u);
                }});
    EXPECT_EQ(mtype(2, "/apps_data/tester/cfg"), "x");
}

// A thread without an application id has the system's folder under /data.
TEST_F(StorageServiceTest, DataOfAThreadWithoutAppIdIsTheSystemsFolder) {
    build_card();
    bool written = false;
    // Starts as an error, like written as false, so the checks after the run cannot pass if the
    // second client never got that far.
    FS_Error stat = FSE_INTERNAL;
    std::string resolved;
    // Written by the second client and polled by the first, which does nothing but wait until the
    // second has finished. It is atomic because two threads share it.
    std::atomic<bool> done{false};
    CardRunOptions options;
    // The reason this test fills in CardRunOptions itself: run_storage has no parameter for the
    // second client's application id. With a null id the thread has no folder of its own name, and
    // the service uses system.
    options.second_appid = nullptr;
    options.second = [&](Storage* storage) {
        written = write_file(storage, "/data/cfg", "s");
        stat = storage_common_stat(storage, "/data/cfg", nullptr);
        YoraString* path = yora_string_alloc_set_str("/data/x");
        storage_common_resolve_path(storage, path);
        resolved = yora_string_get_cstr(path);
        yora_string_free(path);
        done = true;
    };
    options.log_level = YoraLogLevelInfo;
    const DeviceRun result = card_device_run(image_, [&](Storage*) {
        while(!done) yora_delay_ms(10);
    }, options);
    EXPECT_EQ(result.end, SimKernelEndHalted) << result.message;
    EXPECT_TRUE(written);
    EXPECT_EQ(stat, FSE_OK);
    EXPECT_EQ(resolved, "/ext/apps_data/system/x");
    EXPECT_EQ(mtype(2, "/apps_data/system/cfg"), "s");
    std::string out;
    EXPECT_EQ(card_run("mdir -b -i " + card_mtools_target(image_, 2) + " ::/apps_data", &out), 0) << out;
    // The listing shows the folder names below apps_data. A null id printed into the path as text
    // would have left a folder with null in its name.
    EXPECT_EQ(out.find("null"), std::string::npos) << out;
}

TEST_F(StorageServiceTest, EquivalentAndResolvedPaths) {
    build_card();
    // With check_subdir the second path may also lie inside the first. The order counts: /ext/a/b
    // is inside /ext/a, but the case with the two exchanged expects false.
    struct Case {
        const char* path1;
        const char* path2;
        bool check_subdir;
        bool equivalent;
    };
    // A match has to end at a name boundary, so /ext/ab is not inside /ext/a. A path on no storage
    // equals nothing, not even itself, as /extra shows. Aliases are resolved before comparing,
    // which makes /data/x the same as /ext/apps_data/tester/x for this client.
    const Case cases[] = {
        {"/ext/a", "/ext/A", false, true},
        {"/ext/a/", "/ext/a//", false, true},
        {"/ext/a", "/ext/a/b", false, false},
        {"/ext/a", "/ext/a/b", true, true},
        {"/ext/a", "/ext/ab", true, false},
        {"/ext/a/b", "/ext/a", true, false},
        {"/ext/a", "/bkp/a", false, false},
        {"/data/x", "/ext/apps_data/tester/x", false, true},
        {"/extra", "/extra", false, false},
        // Folded as the filesystem folds names, trailing dots and blanks dropped.
        {"/ext/\xC3\x84", "/ext/\xC3\xA4", false, true},
        {"/ext/\xD0\xAF", "/ext/\xD1\x8F", false, true},
        {"/ext/a.", "/ext/A", false, true},
        {"/ext/a /b", "/ext/a/b. ", false, true},
        {"/ext/a\\b", "/ext/a/b", false, true},
        {"/ext/\xC3\xA4", "/ext/a", false, false},
        {"/ext/a.", "/ext/a/b", true, true},
        {"/ext//a", "/ext/a/b", true, true},
        {"/ext/a", "/ext/A./b", true, true},
        {"/ext/a.", "/ext/ab", true, false},
    };
    run_storage(image_, {[&](Storage* storage) {
                    for(const Case& c : cases) {
                        EXPECT_EQ(storage_common_equivalent_path(storage, c.path1, c.path2, c.check_subdir),
                                  c.equivalent)
                            << c.path1 << " ~ " << c.path2 << (c.check_subdir ? " (inside)" : "");
                    }
                    YoraString* path = yora_string_alloc_set_str("/data/cfg");
                    // Rewrites the string in place, so the caller's copy holds the real path
                    // afterwards.
                    storage_common_resolve_path(storage, path);
                    EXPECT_STREQ(yora_string_get_cstr(path), "/ext/apps_data/tester/cfg");
                    yora_string_free(path);
                    // Resolving creates the app's folder, as an open would.
                    FileInfo info = {};
                    EXPECT_EQ(storage_common_stat(storage, "/ext/apps_data/tester", &info), FSE_OK);
                    EXPECT_TRUE(file_info_is_dir(&info));
                }});
}

TEST_F(StorageServiceTest, NextFreeFileName) {
    build_card();
    // max_len limits the length of the proposed name, and expected is the name without its
    // extension, as the function returns it.
    struct Case {
        std::vector<const char*> existing;
        uint8_t max_len;
        const char* expected;
    };
    // The plain name is tried first, then numbers from 1 up. In the fourth case log and log1 are
    // taken, and log2 with its 4 characters is longer than 3, so the plain log comes back although
    // that file exists. In the last case log1.txt is there but log.txt is not, so no number is
    // needed.
    const Case cases[] = {
        {{}, 10, "log"},
        {{"log.txt"}, 10, "log1"},
        {{"log.txt", "log1.txt"}, 10, "log2"},
        {{"log.txt", "log1.txt"}, 3, "log"},
        {{"log1.txt"}, 10, "log"},
    };
    run_storage(image_, {[&](Storage* storage) {
                    ASSERT_TRUE(storage_simply_mkpath(storage, "/ext/x/"));
                    for(const Case& c : cases) {
                        SCOPED_TRACE(c.expected);
                        for(const char* name : c.existing) {
                            ASSERT_TRUE(write_file(storage, (std::string("/ext/x/") + name).c_str(), ""));
                        }
                        YoraString* next = yora_string_alloc();
                        storage_get_next_filename(storage, "/ext/x", "log", ".txt", next, c.max_len);
                        EXPECT_STREQ(yora_string_get_cstr(next), c.expected);
                        yora_string_free(next);
                        // Every case starts from an empty folder; a file left over here would
                        // change the next case's answer.
                        for(const char* name : c.existing) {
                            EXPECT_EQ(storage_common_remove(storage, (std::string("/ext/x/") + name).c_str()), FSE_OK);
                        }
                    }
                }});
}

// The power service's shutdown event: whatever is open for writing reaches
// the card, then the service answers nothing more.
TEST_F(StorageServiceTest, PowerShutdownSyncsOpenFilesAndStopsServing) {
    build_card();
    // Set by the second client only if its stat returns. The request is sent 50 ms into the run,
    // after the shutdown event, so the client has to be still waiting when the first client ends
    // the run.
    bool answered_after_shutdown = false;
    run_storage(image_, {[&](Storage* storage) {
                             File* file = storage_file_alloc(storage);
                             ASSERT_TRUE(storage_file_open(file, "/ext/log.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
                             ASSERT_EQ(storage_file_write(file, "kept", 4), 4u);
                             const uint8_t shutdown_event = STORAGE_POWER_EVENT_SHUTDOWN;
                             yora_pubsub_publish(card_device_power_pubsub(), &shutdown_event);
                             // Keeps the run going well past the second client's request at 50 ms;
                             // without it the device could end before that request had had its
                             // chance to be answered.
                             yora_delay_ms(200);
                             // The handle is never closed: power goes away here.
                         },
                         [&](Storage* storage) {
                             yora_delay_ms(50);
                             storage_common_stat(storage, "/ext/log.txt", nullptr);
                             answered_after_shutdown = true;
                         }});
    EXPECT_FALSE(answered_after_shutdown);
    // The handle was not closed or synced by the client, so these four bytes can be on the card
    // only because the shutdown event made the service write them out.
    EXPECT_EQ(mtype(2, "/log.txt"), "kept");
    expect_fsck_clean(2);
}

// Who may open a path that another handle holds. Names on FAT ignore case
// and repeated slashes, so those spellings are the same file.
TEST_F(StorageServiceTest, OpenConflictMatrix) {
    build_card();
    // An access of 0 selects a directory open for that handle; any other value is a file access
    // mode. second_opens says whether the second open succeeds while the first handle is still
    // held.
    struct Case {
        const char* first_path;
        int first_access;  // 0: directory
        const char* second_path;
        int second_access;
        bool second_opens;
    };
    // Two readers may share a file; as soon as one side writes, the second open is refused. A
    // directory is held by one handle at a time, even for listing. Y with diaeresis is the odd
    // pair among the folded names: its capital is U+0178 and its small letter U+00FF, so no fixed
    // offset inside one block links them.
    const Case cases[] = {
        {"/ext/a.txt", FSAM_READ, "/ext/a.txt", FSAM_READ, true},
        {"/ext/a.txt", FSAM_READ, "/ext/a.txt", FSAM_WRITE, false},
        {"/ext/a.txt", FSAM_WRITE, "/ext/a.txt", FSAM_READ, false},
        {"/ext/a.txt", FSAM_READ_WRITE, "/ext/a.txt", FSAM_READ_WRITE, false},
        {"/ext/A.txt", FSAM_WRITE, "/ext/a.txt", FSAM_WRITE, false},
        {"/ext/a.txt", FSAM_WRITE, "/ext//a.txt", FSAM_WRITE, false},
        {"/ext/a.txt", FSAM_WRITE, "/ext/A.TXT", FSAM_READ, false},
        {"/ext/a.txt", FSAM_WRITE, "/ext/b.txt", FSAM_WRITE, true},
        {"/ext/\xC3\x84.txt", FSAM_WRITE, "/ext/\xC3\xA4.txt", FSAM_WRITE, false},          // Latin-1: Ä, ä
        {"/ext/\xD0\xAF.txt", FSAM_WRITE, "/ext/\xD1\x8F.txt", FSAM_READ, false},           // Cyrillic: Я, я
        {"/ext/\xC5\xB8.txt", FSAM_WRITE, "/ext/\xC3\xBF.txt", FSAM_WRITE, false},          // Ÿ, ÿ
        {"/ext/\xC3\xA4.txt", FSAM_WRITE, "/ext/a.txt", FSAM_WRITE, true},
        {"/ext/d", 0, "/ext/d", 0, false},
        {"/ext/d", 0, "/ext/D/", 0, false},
    };
    run_storage(image_, {[&](Storage* storage) {
                    ASSERT_TRUE(write_file(storage, "/ext/a.txt", "a"));
                    ASSERT_TRUE(write_file(storage, "/ext/b.txt", "b"));
                    // These three exist on the card in lower case only, while the cases open them
                    // first in upper case with FSOM_OPEN_EXISTING. That first open therefore also
                    // shows that the filesystem itself treats the two spellings as one file.
                    for(const char* name : {"/ext/\xC3\xA4.txt", "/ext/\xD1\x8F.txt", "/ext/\xC3\xBF.txt"}) {
                        ASSERT_TRUE(write_file(storage, name, "x")) << name;
                    }
                    ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/d"));
                    // One thread holds both handles, so the second open must not block: it would
                    // sleep until a close that this same thread can no longer make. Directories go
                    // through dir_open_once for the same reason.
                    auto open = [&](File* f, const char* path, int access) {
                        return access == 0 ? dir_open_once(f, path)
                                           : storage_file_open(f, path, static_cast<FS_AccessMode>(access),
                                                               FSOM_OPEN_EXISTING | FSOM_NONBLOCKING);
                    };
                    for(const Case& c : cases) {
                        SCOPED_TRACE(std::string(c.first_path) + " then " + c.second_path);
                        File* first = storage_file_alloc(storage);
                        File* second = storage_file_alloc(storage);
                        ASSERT_TRUE(open(first, c.first_path, c.first_access));
                        EXPECT_EQ(open(second, c.second_path, c.second_access), c.second_opens);
                        if(!c.second_opens) {
                            EXPECT_EQ(storage_file_get_error(second), FSE_ALREADY_OPEN);
                            // A held path cannot be removed either, whichever spelling the remove
                            // uses.
                            EXPECT_EQ(storage_common_remove(storage, c.second_path), FSE_ALREADY_OPEN);
                            // A refused handle has no entry: its close says so and changes nothing.
                            EXPECT_FALSE(storage_file_is_dir(second) ? storage_dir_close(second)
                                                                     : storage_file_close(second));
                            EXPECT_EQ(storage_file_get_error(second), FSE_INVALID_PARAMETER);
                        }
                        storage_file_free(second);
                        storage_file_free(first);
                    }

                    // An open the filesystem refused still holds the path until it is closed.
                    File* failed = storage_file_alloc(storage);
                    // Opening a missing file for reading and writing fails with FSE_NOT_EXIST, yet
                    // storage_file_is_open says true and the path stays taken. The creator below
                    // is refused until the failed handle is freed, and then the same call
                    // succeeds. Callers therefore have to close or free a handle after a failed
                    // open too.
                    EXPECT_FALSE(storage_file_open(failed, "/ext/new.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
                    EXPECT_EQ(storage_file_get_error(failed), FSE_NOT_EXIST);
                    EXPECT_TRUE(storage_file_is_open(failed));
                    File* creator = storage_file_alloc(storage);
                    EXPECT_FALSE(storage_file_open(creator, "/ext/new.txt", FSAM_WRITE, FSOM_CREATE_NEW | FSOM_NONBLOCKING));
                    EXPECT_EQ(storage_file_get_error(creator), FSE_ALREADY_OPEN);
                    storage_file_free(failed);
                    EXPECT_TRUE(storage_file_open(creator, "/ext/new.txt", FSAM_WRITE, FSOM_CREATE_NEW | FSOM_NONBLOCKING));
                    storage_file_free(creator);
                }});
}

// A held file is refused under the other case of its name in every script
// the names fold: both Latin Extended-A patterns, Greek with the final
// sigma, both Cyrillic ranges, fullwidth Latin. A letter and its base letter
// are two files.
class StorageFoldedNameTest : public StorageServiceTest, public ::testing::WithParamInterface<CardFs> {};

TEST_P(StorageFoldedNameTest, OtherCaseOfAHeldNameIsRefused) {
    // Only the data partition changes with the parameter. The backup stays FAT32, because the
    // service serves /ext only when the backup mounts.
    build_card(0x80000, 64 * kMiB, CardFs::Fat32, GetParam());
    struct Case {
        const char* what;
        const char* held;   // the name on the card
        const char* other;  // a second open's spelling
        bool same;
    };
    // Each case needs a different rule. In Latin Extended-A the capital is the even code point in
    // one part (U+0100, U+0101) and the odd one in another (U+0139, U+013A). Cyrillic U+0436 is
    // 0x20 above its capital but U+0451 is 0x50 above its own. Final sigma U+03C2 folds to U+03A3,
    // where the 0x20 offset would give U+03A2.
    const Case cases[] = {
        {"Latin Extended-A, even capitals", "/ext/\xC4\x81.txt", "/ext/\xC4\x80.txt", true},  // ā Ā
        {"Latin Extended-A, odd capitals", "/ext/\xC4\xBA.txt", "/ext/\xC4\xB9.txt", true},   // ĺ Ĺ
        {"Latin Extended-A, last pair", "/ext/\xC5\xBE.txt", "/ext/\xC5\xBD.txt", true},      // ž Ž
        {"Greek", "/ext/\xCF\x89.txt", "/ext/\xCE\xA9.txt", true},                            // ω Ω
        {"Greek final sigma", "/ext/\xCF\x82.txt", "/ext/\xCE\xA3.txt", true},                // ς Σ
        {"Cyrillic U+0430-044F", "/ext/\xD0\xB6.txt", "/ext/\xD0\x96.txt", true},             // ж Ж
        {"Cyrillic U+0450-045F", "/ext/\xD1\x91.txt", "/ext/\xD0\x81.txt", true},             // ё Ё
        {"Cyrillic U+0450-045F, last", "/ext/\xD1\x9F.txt", "/ext/\xD0\x8F.txt", true},       // џ Џ
        {"fullwidth Latin", "/ext/\xEF\xBD\x9A.txt", "/ext/\xEF\xBC\xBA.txt", true},        // ｚ Ｚ
        {"a letter and its base letter", "/ext/\xC4\x83.txt", "/ext/a.txt", false},             // ă a
    };
    run_storage(image_, {[&](Storage* storage) {
                    // Needed by the last case: its second open has to find a file of its own,
                    // since it is expected to succeed with FSOM_OPEN_EXISTING.
                    ASSERT_TRUE(write_file(storage, "/ext/a.txt", "a"));
                    for(const Case& c : cases) {
                        SCOPED_TRACE(c.what);
                        ASSERT_TRUE(write_file(storage, c.held, "x"));
                        File* holder = storage_file_alloc(storage);
                        File* second = storage_file_alloc(storage);
                        ASSERT_TRUE(storage_file_open(holder, c.held, FSAM_WRITE, FSOM_OPEN_EXISTING));
                        // Succeeds exactly when the two names are different files.
                        // FSOM_NONBLOCKING matters here as well, because the holder is a handle of
                        // this same thread.
                        EXPECT_EQ(storage_file_open(second, c.other, FSAM_READ, FSOM_OPEN_EXISTING | FSOM_NONBLOCKING),
                                  !c.same);
                        if(c.same) EXPECT_EQ(storage_file_get_error(second), FSE_ALREADY_OPEN);
                        storage_file_free(second);
                        storage_file_free(holder);
                    }
                }});
}

// Runs the test on both kinds of volume. The function gives each instance a readable suffix;
// GoogleTest accepts only letters, digits and underscores there, and each suffix has to be unique.
INSTANTIATE_TEST_SUITE_P(Volumes, StorageFoldedNameTest, ::testing::Values(CardFs::Fat32, CardFs::Exfat),
                         [](const ::testing::TestParamInfo<CardFs>& info) {
                             return std::string(info.param == CardFs::Exfat ? "Exfat" : "Fat32");
                         });

// The filesystem drops trailing dots and blanks from every name, takes '\'
// for '/' and ignores case, so each spelling below is the file a writer
// holds: a second writer through one of them would lose the first one's
// data and leave a chain longer than the file, on FAT and exFAT alike.
class StorageTrailingNameTest : public StorageServiceTest, public ::testing::WithParamInterface<CardFs> {};

TEST_P(StorageTrailingNameTest, EverySpellingOfAHeldFileIsRefused) {
    const bool exfat = GetParam() == CardFs::Exfat;
    // fsck.exfat is not among the tools SetUp asks for, so the exFAT instance checks for it here
    // and skips without failing.
    std::string missing = card_tools_missing({exfat ? "fsck.exfat" : "fsck.fat"});
    if(!missing.empty()) GTEST_SKIP() << "needs " << missing;
    build_card(0x80000, 64 * kMiB, CardFs::Fat32, GetParam());
    const std::string data = pattern(20000);
    // The variations sit in the file name, in the directory name, in both, and in the separators,
    // so a comparison that cleans up only the last part of a path would let some of them through.
    const char* const spellings[] = {
        "/ext/d/a.txt.", "/ext/d/a.txt ", "/ext/d/a.txt. .", "/ext/D/A.TXT.", "/ext/d./a.txt",
        "/ext/d /a.txt", "/ext/d. /a.txt..", "/ext//d//a.txt.", "/ext/d\\a.txt", "/ext/d/a.txt/",
    };
    // One byte longer than the data, so that a file which has grown is noticed: the read would
    // return 20001 instead of 20000.
    std::string back(data.size() + 1, '\0');
    size_t read_back = 0;
    run_storage(image_, {[&](Storage* storage) {
                    ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/d"));
                    File* writer = storage_file_alloc(storage);
                    ASSERT_TRUE(storage_file_open(writer, "/ext/d/a.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
                    ASSERT_EQ(storage_file_write(writer, data.data(), data.size()), data.size());
                    for(const char* path : spellings) {
                        for(int access : {FSAM_WRITE, FSAM_READ}) {
                            File* second = storage_file_alloc(storage);
                            // FSOM_OPEN_ALWAYS would create the file if a spelling were taken for
                            // a new name, so a refusal here cannot come from a missing file. The
                            // error check after it makes sure that the held path is the cause.
                            EXPECT_FALSE(storage_file_open(second, path, static_cast<FS_AccessMode>(access),
                                                           FSOM_OPEN_ALWAYS | FSOM_NONBLOCKING))
                                << path << " access " << access;
                            EXPECT_EQ(storage_file_get_error(second), FSE_ALREADY_OPEN) << path;
                            // Runs only when the open wrongly succeeded. The extra byte makes the
                            // damage visible in the read-back and in fsck after the run, and not
                            // just as a failed expectation here.
                            if(access == FSAM_WRITE && storage_file_is_open(second)) {
                                storage_file_write(second, "x", 1);  // what the lost data was overwritten with
                            }
                            storage_file_free(second);
                        }
                        EXPECT_EQ(storage_common_remove(storage, path), FSE_ALREADY_OPEN) << path;
                    }
                    EXPECT_TRUE(storage_file_close(writer));
                    storage_file_free(writer);
                    File* reader = storage_file_alloc(storage);
                    // Opened through a spelling with a trailing dot: once the writer has closed,
                    // that name has to reach the same file.
                    ASSERT_TRUE(storage_file_open(reader, "/ext/d/a.txt.", FSAM_READ, FSOM_OPEN_EXISTING));
                    read_back = storage_file_read(reader, back.data(), back.size());
                    storage_file_free(reader);
                }});
    back.resize(read_back);
    EXPECT_EQ(back.size(), data.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print both 20000-byte strings; the
    // size has been checked separately just before.
    EXPECT_TRUE(back == data);
    std::string part = image_ + ".p2";
    ASSERT_TRUE(card_image_extract_partition(image_, 2, part));
    std::string out;
    // Both checkers run with -n and repair nothing, and the exit code has to be 0. A cluster chain
    // longer than the file, which the data comparison alone would not see, is the kind of damage
    // they report.
    EXPECT_EQ(card_run(std::string(exfat ? "fsck.exfat -n '" : "fsck.fat -n '") + part + "'", &out), 0) << out;
    std::remove(part.c_str());
}

INSTANTIATE_TEST_SUITE_P(Volumes, StorageTrailingNameTest, ::testing::Values(CardFs::Fat32, CardFs::Exfat),
                         [](const ::testing::TestParamInfo<CardFs>& info) {
                             return std::string(info.param == CardFs::Exfat ? "Exfat" : "Fat32");
                         });

// A refused handle must never act on the file another handle holds, even
// when the service's bookkeeping for that file sits where the refused
// handle's old entry used to be.
TEST_F(StorageServiceTest, RefusedHandleCannotReachAnotherHandlesFile) {
    build_card();
    run_storage(image_, {[&](Storage* storage) {
                    ASSERT_TRUE(write_file(storage, "/ext/a.txt", "original"));
                    // This handle is opened and closed once on another file, so that it carries
                    // the id of an entry the service has already dropped.
                    File* stale = storage_file_alloc(storage);
                    ASSERT_TRUE(storage_file_open(stale, "/ext/b.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
                    ASSERT_TRUE(storage_file_close(stale));
                    File* holder = storage_file_alloc(storage);
                    ASSERT_TRUE(storage_file_open(holder, "/ext/a.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
                    EXPECT_FALSE(storage_file_open(stale, "/ext/a.txt", FSAM_WRITE, FSOM_OPEN_EXISTING | FSOM_NONBLOCKING));
                    // The refused handle keeps the id of its old entry; once the heap hands
                    // that entry's memory to the holder's entry, the two ids are equal.
                    stale->file_id = holder->file_id;
                    EXPECT_EQ(storage_file_write(stale, "HIJACK", 6), 0u);
                    EXPECT_EQ(storage_file_get_error(stale), FSE_INVALID_PARAMETER);
                    EXPECT_FALSE(storage_file_truncate(stale));
                    // Freeing the refused handle must not close the holder's file. The size query
                    // that follows shows that the holder is still open and that its 8 bytes were
                    // not cut off by the refused truncate.
                    storage_file_free(stale);
                    EXPECT_EQ(storage_file_size(holder), 8u);
                    storage_file_free(holder);
                }});
    EXPECT_EQ(mtype(2, "/a.txt"), "original");
}

TEST_F(StorageServiceTest, BackupIsReadOnlyForEveryChangingMode) {
    build_card();
    std::string error;
    // Placed with mtools because the service refuses writes to the backup. $$ is the shell's
    // process id, the same throughout this one command, so the temporary name is consistent within
    // it. echo adds a newline, which is why the check at the end expects keep\n.
    ASSERT_EQ(card_run("echo keep > /tmp/keep_$$ && mcopy -i " + card_mtools_target(image_, 1) +
                           " /tmp/keep_$$ ::keep.txt && rm /tmp/keep_$$",
                       &error),
              0)
        << error;
    struct Case {
        int access;
        int mode;
    };
    // The first two ask for write access. The other four ask only for reading, but with a mode
    // other than FSOM_OPEN_EXISTING, and are refused although keep.txt exists. So both the access
    // and the mode have to be harmless.
    const Case denied[] = {
        {FSAM_WRITE, FSOM_OPEN_EXISTING},   {FSAM_READ_WRITE, FSOM_OPEN_EXISTING},
        {FSAM_READ, FSOM_CREATE_ALWAYS},    {FSAM_READ, FSOM_CREATE_NEW},
        {FSAM_READ, FSOM_OPEN_ALWAYS},      {FSAM_READ, FSOM_OPEN_APPEND},
    };
    run_storage(image_, {[&](Storage* storage) {
                    for(const Case& c : denied) {
                        SCOPED_TRACE(std::to_string(c.access) + "/" + std::to_string(c.mode));
                        File* file = storage_file_alloc(storage);
                        EXPECT_FALSE(storage_file_open(file, "/bkp/keep.txt", static_cast<FS_AccessMode>(c.access),
                                                       static_cast<FS_OpenMode>(c.mode)));
                        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
                        storage_file_free(file);
                    }
                    EXPECT_EQ(storage_common_mkdir(storage, "/bkp/new"), FSE_DENIED);
                    // The file exists, so the refusal comes from the read-only storage and not
                    // from a failed lookup.
                    EXPECT_EQ(storage_common_remove(storage, "/bkp/keep.txt"), FSE_DENIED);
                    EXPECT_EQ(storage_sd_format(storage, "/bkp"), FSE_DENIED);
                    File* file = storage_file_alloc(storage);
                    // The counterpart of the denied cases: reading with FSOM_OPEN_EXISTING is the
                    // combination the backup allows.
                    EXPECT_TRUE(storage_file_open(file, "/bkp/keep.txt", FSAM_READ, FSOM_OPEN_EXISTING));
                    storage_file_free(file);
                    bool read_only = false;
                    // The two null pointers are the sizes, which a caller may leave out when it
                    // wants only the read-only flag.
                    EXPECT_EQ(storage_common_fs_info(storage, "/bkp", nullptr, nullptr, &read_only), FSE_OK);
                    EXPECT_TRUE(read_only);
                }});
    EXPECT_EQ(mtype(1, "/keep.txt"), "keep\n");
    expect_fsck_clean(1);
}

// A blocking open sleeps while the path is held and retries on every close,
// also a close of some other file; it succeeds once the holder lets go.
TEST_F(StorageServiceTest, BlockingOpenWaitsForTheHolder) {
    build_card();
    // The order in which the two clients got on. The holder takes the path at once, the waiter
    // starts at 10 ms, an unrelated file is closed at about 50 ms and the held one at about 100
    // ms.
    std::vector<std::string> events;
    run_storage(image_, {[&](Storage* storage) {
                             File* holder = storage_file_alloc(storage);
                             ASSERT_TRUE(storage_file_open(holder, "/ext/a.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
                             events.push_back("held");
                             yora_delay_ms(50);
                             // This close wakes the waiter although its path is still held, so its
                             // retry has to fail and it has to sleep again. If it came through
                             // here, its event would stand before the release.
                             ASSERT_TRUE(write_file(storage, "/ext/other.txt", "o"));  // an unrelated close
                             events.push_back("unrelated close");
                             yora_delay_ms(50);
                             storage_file_write(holder, "first", 5);
                             // Recorded before the handle is freed, because the waiter may run as
                             // soon as the service has handled the close, before this thread goes
                             // on.
                             events.push_back("release");
                             storage_file_free(holder);
                             // Leaves the waiter time to open, append and close before this
                             // client's body returns.
                             yora_delay_ms(100);
                         },
                         [&](Storage* storage) {
                             yora_delay_ms(10);
                             File* waiter = storage_file_alloc(storage);
                             // A single attempt without waiting proves that the path really is
                             // held at this moment; otherwise the blocking open below could
                             // succeed at once and show nothing.
                             EXPECT_FALSE(storage_file_open(waiter, "/ext/a.txt", FSAM_WRITE,
                                                            FSOM_OPEN_EXISTING | FSOM_NONBLOCKING));
                             EXPECT_EQ(storage_file_get_error(waiter), FSE_ALREADY_OPEN);
                             storage_file_free(waiter);
                             waiter = storage_file_alloc(storage);
                             // Without FSOM_NONBLOCKING the call sleeps until it gets the path.
                             // FSOM_OPEN_APPEND puts the text behind what the holder wrote, so
                             // first+second on the card shows that the waiter saw the finished
                             // file.
                             EXPECT_TRUE(storage_file_open(waiter, "/ext/a.txt", FSAM_WRITE, FSOM_OPEN_APPEND));
                             events.push_back("waiter opened");
                             storage_file_write(waiter, "+second", 7);
                             storage_file_free(waiter);
                         }});
    EXPECT_EQ(events, (std::vector<std::string>{"held", "unrelated close", "release", "waiter opened"}));
    EXPECT_EQ(mtype(2, "/a.txt"), "first+second");
}

// What start-up makes of the card. A backup partition from an older, bigger
// layout, or one that does not mount, keeps both storages down; only the
// data partition's own trouble leaves /bkp served.
struct StartupCase {
    // The name becomes the test's suffix and is what PrintTo writes. The two status fields are
    // what storage_sd_status has to return for /bkp and /ext.
    const char* name;
    uint64_t backup_sectors;
    CardFs backup_fs;
    CardFs data_fs;
    bool card_in_slot;
    FS_Error backup_status;
    FS_Error data_status;
    const char* console_line;  // the error start-up logs, or null
    uint64_t bad_block = 0;     // a card block that fails every transfer (0: none)
};

// GoogleTest finds this by argument lookup, since it stands in the namespace of StartupCase.
// Without it a case would be shown as raw bytes, which include pointer values that can change from
// run to run.
void PrintTo(const StartupCase& c, std::ostream* os) {
    *os << c.name;
}

class StorageStartupTest : public StorageServiceTest, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(StorageStartupTest, ServesWhatTheCardAllows) {
    const StartupCase c = GetParam();
    build_card(c.backup_sectors, 40 * kMiB, c.backup_fs, c.data_fs);
    SdCardConfig config;
    // The image is built in either case; a missing card is set as a fault of the card model, not
    // by leaving the file out.
    config.faults.removed = !c.card_in_slot;
    if(c.bad_block) config.faults.bad_blocks = {c.bad_block};
    bool backup_read_only = false;
    run_storage(image_,
                {[&](Storage* storage) {
                    EXPECT_EQ(storage_sd_status(storage, "/bkp"), c.backup_status);
                    EXPECT_EQ(storage_sd_status(storage, "/ext"), c.data_status);
                    // On a mounted volume the missing file is simply not found. On one that is not
                    // mounted the answer must be FSE_NOT_READY, so a client can tell an absent
                    // file from an absent card.
                    EXPECT_EQ(storage_common_stat(storage, "/ext/x", nullptr),
                              c.data_status == FSE_OK ? FSE_NOT_EXIST : FSE_NOT_READY);
                    // A mount request on a volume that is already mounted succeeds. On one that
                    // failed at start-up it still reports not ready, since the cause on the card
                    // has not gone away.
                    EXPECT_EQ(storage_sd_mount(storage, "/ext"), c.data_status == FSE_OK ? FSE_OK : FSE_NOT_READY);
                    if(c.backup_status == FSE_OK) {
                        EXPECT_EQ(storage_common_fs_info(storage, "/bkp", nullptr, nullptr, &backup_read_only), FSE_OK);
                    }
                }},
                config);
    if(c.backup_status == FSE_OK) EXPECT_TRUE(backup_read_only);
    const bool logged_error = console.find("[E][Storage] \33[0m") != std::string::npos;
    if(c.console_line) {
        // The search takes in the line ending, so the message has to match to its last character,
        // the size or error text included. A case without an expected line demands that the
        // service logged no error at all.
        EXPECT_NE(console.find(std::string("[E][Storage] \33[0m") + c.console_line + "\r\n"), std::string::npos)
            << console;
    } else {
        EXPECT_FALSE(logged_error) << console;
    }
}

// The size limit is tested from both sides: 513 * kMiB - 1 is 1050623 sectors and is accepted, one
// sector more is refused. For the unreadable block, 2048 is the partition's first sector and 40
// the offset inside it, so card block 2088 fails.
INSTANTIATE_TEST_SUITE_P(
    Cards,
    StorageStartupTest,
    ::testing::Values(
        StartupCase{"Backup256MiB", 256 * kMiB, CardFs::Fat32, CardFs::Fat32, true, FSE_OK, FSE_OK, nullptr},
        StartupCase{"Backup512MiB", 512 * kMiB, CardFs::Fat32, CardFs::Fat32, true, FSE_OK, FSE_OK, nullptr},
        StartupCase{"BackupJustUnder513MiB", 513 * kMiB - 1, CardFs::Fat32, CardFs::Fat32, true, FSE_OK, FSE_OK,
                    nullptr},
        StartupCase{"Backup513MiB", 513 * kMiB, CardFs::Fat32, CardFs::Fat32, true, FSE_NOT_READY, FSE_NOT_READY,
                    "Backup partition is too big, probably old partition table, size: 513MiB"},
        StartupCase{"Backup600MiB", 600 * kMiB, CardFs::Fat32, CardFs::Fat32, true, FSE_NOT_READY, FSE_NOT_READY,
                    "Backup partition is too big, probably old partition table, size: 600MiB"},
        StartupCase{"NoCard", 256 * kMiB, CardFs::Fat32, CardFs::Fat32, false, FSE_NOT_READY, FSE_NOT_READY,
                    "Storage bsp init failed: 1"},
        StartupCase{"BackupUnformatted", 256 * kMiB, CardFs::None, CardFs::Fat32, true, FSE_NOT_READY,
                    FSE_NOT_READY, "Backup mount failed: not ready"},
        // A block in the backup's FAT (FAT16 keeps no free count, so it is counted
        // there): the volume mounts, but its free space cannot be counted.
        StartupCase{"BackupFatUnreadable", 256 * kMiB, CardFs::Fat16, CardFs::Fat32, true, FSE_NOT_READY,
                    FSE_NOT_READY, "Backup check failed: ok", 2048 + 40},
        StartupCase{"DataUnformatted", 256 * kMiB, CardFs::Fat32, CardFs::None, true, FSE_OK, FSE_NOT_READY,
                    "External mount failed: not ready"}),
    [](const ::testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.name); });

TEST_F(StorageServiceTest, FormatWritesTheLabelAndACleanVolume) {
    build_card();
    SDInfo info = {};
    uint64_t total_bytes = 0, free_bytes = 0;
    run_storage(image_, {[&](Storage* storage) {
                    ASSERT_TRUE(write_file(storage, "/ext/old.txt", "old"));
                    ASSERT_EQ(storage_sd_format(storage, "/ext"), FSE_OK);
                    EXPECT_FALSE(storage_file_exists(storage, "/ext/old.txt"));
                    // The last change to the volume. The figures are taken after it, so the
                    // service and fsck.fat, which sees the card after the run, count the same
                    // clusters as used.
                    ASSERT_TRUE(write_file(storage, "/ext/new.txt", "new"));
                    EXPECT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
                    // Starts as true, so the check below holds only if the service really wrote
                    // false.
                    bool read_only = true;
                    EXPECT_EQ(storage_common_fs_info(storage, "/ext", &total_bytes, &free_bytes, &read_only), FSE_OK);
                    EXPECT_FALSE(read_only);
                }});
    // Compared without regard to case, because FAT volume labels are kept in capitals.
    EXPECT_STRCASEEQ(info.label, "Corvane SD");
    EXPECT_EQ(info.sector_size, 512);

    // Sizes as fsck.fat counts the volume: "<n> bytes per cluster", "<n> data
    // clusters", "<used>/<n> clusters"; kilobytes rounded down to 512-KiB steps.
    std::string report = fsck_report(2);
    // Finds the text, then steps back over the digits in front of it: for "  4096 bytes per
    // cluster" the result is 4096. A number at the very start of the report works too, since npos
    // + 1 is 0. If the text is missing, the test fails and gets 0.
    auto number_before = [&](const std::string& text) -> uint64_t {
        size_t at = report.find(text);
        EXPECT_NE(at, std::string::npos) << report;
        if(at == std::string::npos) return 0;
        size_t start = report.find_last_not_of("0123456789", at - 1) + 1;
        return std::stoull(report.substr(start, at - start));
    };
    const uint64_t cluster_bytes = number_before(" bytes per cluster");
    const uint64_t clusters = number_before(" data clusters");
    // Searches for the total found above, so the number before the slash is the used count of
    // fsck.fat's summary: in "3/129000 clusters" that is 3.
    const uint64_t used = number_before("/" + std::to_string(clusters) + " clusters");
    const uint64_t sectors_per_cluster = cluster_bytes / 512;
    EXPECT_EQ(info.cluster_size, sectors_per_cluster);
    // The order of the integer division matters. 130000 sectors / 1024 gives 126 whole steps, and
    // 126 * 512 is 64512 KiB, although 65000 would be exact. The byte counts from
    // storage_common_fs_info below are not rounded this way.
    EXPECT_EQ(info.kb_total, clusters * sectors_per_cluster / 1024 * 512);
    EXPECT_EQ(info.kb_free, (clusters - used) * sectors_per_cluster / 1024 * 512);
    EXPECT_EQ(total_bytes, clusters * cluster_bytes);
    EXPECT_EQ(free_bytes, (clusters - used) * cluster_bytes);
    // The type follows from the width of a FAT entry in the report, so the test does not fix which
    // type the formatter picks for this size.
    EXPECT_EQ(info.fs_type, report.find("32 bit entries") != std::string::npos   ? FST_FAT32
                            : report.find("16 bit entries") != std::string::npos ? FST_FAT16
                                                                                  : FST_FAT12)
        << report;

    // A default identity, as in the default SdCardConfig of this run, so the fields read through
    // the service can be compared with it directly.
    const SdCardIdentity card;  // what the card model reports
    EXPECT_EQ(info.manufacturer_id, card.manufacturer_id);
    EXPECT_STREQ(info.oem_id, card.oem_id);
    EXPECT_STREQ(info.product_name, card.product_name);
    EXPECT_EQ(info.product_revision_major, card.product_revision_major);
    EXPECT_EQ(info.product_serial_number, card.product_serial_number);
    EXPECT_EQ(info.manufacturing_month, card.manufacturing_month);
    EXPECT_EQ(info.manufacturing_year, card.manufacturing_year);
    std::string out;
    EXPECT_EQ(card_run("mlabel -s -i " + card_mtools_target(image_, 2) + " ::", &out), 0) << out;
    std::string upper = out;
    for(char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    EXPECT_NE(upper.find("CORVANE SD"), std::string::npos) << out;
    EXPECT_EQ(out.find('/'), std::string::npos) << out;
    EXPECT_EQ(mtype(2, "/new.txt"), "new");
}

TEST_F(StorageServiceTest, RepartitionGivesTheDeviceLayout) {
    std::string missing = card_tools_missing({"fsck.exfat"});
    if(!missing.empty()) GTEST_SKIP() << "needs " << missing;
    build_card(0x80000, 100 * kMiB);
    const uint64_t total = 2048 + 0x80000 + 100 * kMiB;
    run_storage(image_, {[&](Storage* storage) {
                    // Partitioning concerns the whole card, so it takes the root and not one
                    // storage's path. While the backup is read-only it is denied, because it would
                    // erase the backup as well; the protection has to be lifted first.
                    EXPECT_EQ(storage_sd_make_partitions(storage, "/ext"), FSE_INVALID_NAME);
                    EXPECT_EQ(storage_sd_make_partitions(storage, "/"), FSE_DENIED);
                    storage_backup_set_read_only(storage, false);
                    EXPECT_EQ(storage_sd_make_partitions(storage, "/"), FSE_OK);
                    // The storages stay as they were and reach the new volumes at once.
                    EXPECT_TRUE(write_file(storage, "/ext/after.txt", "after"));
                    File* file = storage_file_alloc(storage);
                    // Zeroed and longer than the text: the read asks for 8 bytes, gets 5, and the
                    // zeros behind them end the string for the comparison.
                    char back[8] = {};
                    EXPECT_TRUE(storage_file_open(file, "/ext/after.txt", FSAM_READ, FSOM_OPEN_EXISTING));
                    EXPECT_EQ(storage_file_read(file, back, sizeof(back)), 5u);
                    EXPECT_STREQ(back, "after");
                    storage_file_free(file);
                    SDInfo info = {};
                    EXPECT_EQ(storage_sd_info(storage, "/bkp", &info), FSE_OK);
                    EXPECT_EQ(info.fs_type, FST_EXFAT);
                    EXPECT_STREQ(info.label, "");  // no label after re-partitioning
                }});
    // sfdisk's reading of the new table: "<image>N : start= S, size= Z, type=T".
    std::string dump;
    ASSERT_EQ(card_run("sfdisk -d '" + image_ + "'", &dump), 0) << dump;
    struct Entry {
        uint64_t start, size;
        std::string type;
    };
    std::vector<Entry> entries;
    std::istringstream lines(dump);
    for(std::string line; std::getline(lines, line);) {
        unsigned long long start = 0, size = 0;
        char type[8] = {};
        size_t at = line.find(" : start=");
        // Skips the header lines of the dump, which carry no partition entry.
        if(at == std::string::npos) continue;
        // The type field is read with a width of 7, which leaves the eighth byte of the array for
        // the terminator.
        ASSERT_EQ(std::sscanf(line.c_str() + at, " : start= %llu, size= %llu, type=%7s", &start, &size, type), 3) << line;
        entries.push_back({start, size, type});
    }
    ASSERT_EQ(entries.size(), 2u) << dump;
    // 524288 sectors of 512 bytes are 256 MiB, the same size the test card had for its backup
    // before.
    EXPECT_EQ(entries[0].size, 524288u) << dump;
    // Only overlap is ruled out, so a gap for alignment between the partitions is allowed. The end
    // of the second one is fixed: it has to be the card's last sector, 2048 + 524288 + 204800 =
    // 731136.
    EXPECT_GE(entries[1].start, entries[0].start + entries[0].size) << dump;
    EXPECT_EQ(entries[1].start + entries[1].size, total) << "partition 2 takes the rest of the card\n" << dump;
    for(const Entry& e : entries) EXPECT_EQ(e.type, "7") << dump;  // exFAT's MBR type
    for(int n : {1, 2}) {
        std::string part = image_ + ".p";
        ASSERT_TRUE(card_image_extract_partition(image_, n, part));
        std::string out;
        // Both partitions are exFAT after re-partitioning, whatever they were before, so
        // fsck_report with its fsck.fat does not fit here.
        EXPECT_EQ(card_run("fsck.exfat -n '" + part + "'", &out), 0) << out;
        std::remove(part.c_str());
    }
}

// A handle left open across a format or an unmount belongs to a volume that
// is gone: it fails instead of writing into the new one, and its close still
// frees the path.
TEST_F(StorageServiceTest, HandleOpenAcrossFormatOrUnmountCannotWrite) {
    build_card();
    const std::string data = pattern(300000);
    run_storage(image_, {[&](Storage* storage) {
                    File* file = storage_file_alloc(storage);
                    ASSERT_TRUE(storage_file_open(file, "/ext/old.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
                    ASSERT_EQ(storage_file_write(file, data.data(), 4096), 4096u);
                    ASSERT_EQ(storage_sd_format(storage, "/ext"), FSE_OK);
                    // Fills the fresh volume with known bytes after the format. A write that still
                    // went through the old handle could land among them, and the mtype comparison
                    // or fsck at the end would show it.
                    ASSERT_TRUE(write_file(storage, "/ext/new.bin", data));
                    EXPECT_EQ(storage_file_write(file, data.data(), data.size()), 0u);
                    EXPECT_NE(storage_file_get_error(file), FSE_OK);
                    EXPECT_FALSE(storage_file_truncate(file));
                    // The old handle has to be freed before the variable is used again below;
                    // freeing it also closes it.
                    storage_file_free(file);
                    EXPECT_FALSE(storage_file_exists(storage, "/ext/old.bin"));

                    ASSERT_TRUE(storage_file_open(file = storage_file_alloc(storage), "/ext/new.bin", FSAM_READ_WRITE,
                                                  FSOM_OPEN_EXISTING));
                    // Second half of the test: this time the volume goes away by an unmount, with
                    // the data on it still valid. The refused write must leave new.bin exactly as
                    // it was written.
                    ASSERT_EQ(storage_sd_unmount(storage, "/ext"), FSE_OK);
                    EXPECT_EQ(storage_file_write(file, "XXXX", 4), 0u);
                    EXPECT_NE(storage_file_get_error(file), FSE_OK);
                    storage_file_free(file);
                }});
    EXPECT_EQ(mtype(2, "/new.bin"), data);
    expect_fsck_clean(2);
}

// The time of the last change, as the RTC gives it: the tests turn it.
uint32_t rtc_now = 0;

}  // namespace

// Supplies the clock that the storage service reads for its stamps. It stands outside the unnamed
// namespace because a function in there could not be linked to from other code.
extern "C" uint32_t yora_hal_rtc_get_timestamp(void) { return rtc_now; }

namespace {

// Which requests count as a change of the storage: each step runs at a new
// RTC time and the storage's stamp must say whether it moved.
TEST_F(StorageServiceTest, ChangesStampTheStorageAndLookupsDoNot) {
    build_card();
    run_storage(image_, {[&](Storage* storage) {
                    File* file = storage_file_alloc(storage);
                    char buffer[8];
                    uint64_t total = 0;
                    bool read_only = false;
                    SDInfo info;
                    // stamps says whether the step has to move the stamp of /ext. The steps' own
                    // results are not checked; the test looks at the stamp alone.
                    struct Step {
                        const char* what;
                        std::function<void()> run;
                        bool stamps;
                    };
                    // The steps share one handle and build on each other, so their order matters:
                    // each open needs the close before it, and /ext/d/g has to be missing for the
                    // first FSOM_OPEN_ALWAYS and present for the second. What counts for a read
                    // open is whether it creates or empties the file. Card info moves the stamp
                    // although it is a query.
                    const Step steps[] = {
                        {"mkdir", [&] { storage_common_mkdir(storage, "/ext/d"); }, true},
                        {"stat", [&] { storage_common_stat(storage, "/ext/d", nullptr); }, false},
                        {"write open", [&] { storage_file_open(file, "/ext/d/f", FSAM_WRITE, FSOM_CREATE_ALWAYS); }, true},
                        {"write", [&] { storage_file_write(file, "data", 4); }, true},
                        {"seek", [&] { storage_file_seek(file, 1, true); }, false},
                        {"truncate", [&] { storage_file_truncate(file); }, true},
                        {"sync", [&] { storage_file_sync(file); }, true},
                        {"close", [&] { storage_file_close(file); }, false},
                        {"read open", [&] { storage_file_open(file, "/ext/d/f", FSAM_READ, FSOM_OPEN_EXISTING); }, false},
                        {"read", [&] { storage_file_read(file, buffer, sizeof(buffer)); }, false},
                        {"close again", [&] { storage_file_close(file); }, false},
                        {"read open that creates", [&] { storage_file_open(file, "/ext/d/g", FSAM_READ, FSOM_OPEN_ALWAYS); }, true},
                        {"close of the new file", [&] { storage_file_close(file); }, false},
                        {"read open always of an existing file",
                         [&] { storage_file_open(file, "/ext/d/g", FSAM_READ, FSOM_OPEN_ALWAYS); }, false},
                        {"close of the existing file", [&] { storage_file_close(file); }, false},
                        {"read open that truncates",
                         [&] { storage_file_open(file, "/ext/d/f", FSAM_READ, FSOM_CREATE_ALWAYS); }, true},
                        {"close of the emptied file", [&] { storage_file_close(file); }, false},
                        {"fs info", [&] { storage_common_fs_info(storage, "/ext", &total, nullptr, &read_only); }, false},
                        {"card info", [&] { storage_sd_info(storage, "/ext", &info); }, true},
                        {"remove", [&] { storage_common_remove(storage, "/ext/d/f"); }, true},
                    };
                    uint32_t expected = 0;
                    ASSERT_EQ(storage_common_timestamp(storage, "/ext", &expected), FSE_OK);
                    uint32_t backup_before = 0;
                    ASSERT_EQ(storage_common_timestamp(storage, "/bkp", &backup_before), FSE_OK);
                    for(const Step& step : steps) {
                        // Moves the clock before the step, so a stamp set by this step differs
                        // from every earlier one. Starting from 0, mkdir gives 100, the stat at
                        // 200 leaves it at 100, and the write open sets 300.
                        rtc_now += 100;
                        step.run();
                        if(step.stamps) expected = rtc_now;
                        uint32_t stamp = 0;
                        // Asking for the stamp must not move it either; otherwise the steps marked
                        // false would fail.
                        EXPECT_EQ(storage_common_timestamp(storage, "/ext", &stamp), FSE_OK);
                        EXPECT_EQ(stamp, expected) << step.what;
                    }
                    storage_file_free(file);
                    // Refused changes of the read-only backup change nothing, its stamp included.
                    rtc_now += 100;
                    EXPECT_EQ(storage_common_mkdir(storage, "/bkp/x"), FSE_DENIED);
                    EXPECT_EQ(storage_common_remove(storage, "/bkp/x"), FSE_DENIED);
                    uint32_t backup_after = 0;
                    EXPECT_EQ(storage_common_timestamp(storage, "/bkp", &backup_after), FSE_OK);
                    // The clock went on before the refused requests, so a stamp written by one of
                    // them would differ from the value taken at the start.
                    EXPECT_EQ(backup_after, backup_before);
                    EXPECT_EQ(storage_common_timestamp(storage, "/nowhere", &backup_after), FSE_INVALID_NAME);
                }});
}

// A card with no room for a data partition after the backup partition (and
// the 1 MiB in front of it) is refused before its partition table is touched.
// 100 sectors or fewer beyond the backup partition would also be read as a
// percentage of the card by the partitioner.
class StorageRepartitionSmallCardTest : public StorageServiceTest, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(StorageRepartitionSmallCardTest, IsRefusedBeforeTheTableIsTouched) {
    const uint64_t total = GetParam();
    // The card begins with a smaller layout that does fit: a 200 MiB backup and the rest for data.
    // For 0x80000 sectors the rest is 524288 - 2048 - 409600 = 112640 sectors, or 55 MiB. What
    // does not fit is the 256 MiB backup that the service would create.
    build_card(200 * kMiB, total - 2048 - 200 * kMiB, CardFs::Fat32, CardFs::Fat16);
    std::string before, after;
    ASSERT_EQ(card_run("sfdisk -d '" + image_ + "'", &before), 0) << before;
    run_storage(image_, {[&](Storage* storage) {
                    ASSERT_TRUE(write_file(storage, "/ext/kept.txt", "kept"));
                    // Lifts the read-only state, so the refusal below has to come from the size
                    // check and not from the protection, which would give FSE_DENIED.
                    storage_backup_set_read_only(storage, false);
                    EXPECT_EQ(storage_sd_make_partitions(storage, "/"), FSE_INVALID_PARAMETER);
                    EXPECT_TRUE(storage_file_exists(storage, "/ext/kept.txt"));
                }});
    ASSERT_EQ(card_run("sfdisk -d '" + image_ + "'", &after), 0) << after;
    // The table is compared as sfdisk prints it. The file and both filesystems are checked too,
    // because a format that had begun could do damage and leave the table as it was.
    EXPECT_EQ(after, before);
    EXPECT_EQ(mtype(2, "/kept.txt"), "kept");
    expect_fsck_clean(1);
    expect_fsck_clean(2);
}

// The new layout needs 2048 sectors in front and 0x80000 for the backup. With 2048 beyond the
// backup nothing is left for data; with 4095 there are 2047 sectors, one short of 1 MiB. Both are
// still refused.
INSTANTIATE_TEST_SUITE_P(CardSizes, StorageRepartitionSmallCardTest,
                         ::testing::Values(0x80000, 0x80000 + 1, 0x80000 + 100, 0x80000 + 2048, 0x80000 + 4095),
                         [](const ::testing::TestParamInfo<uint64_t>& info) {
                             // Names each case by its sectors beyond the backup size, for example
                             // BackupPlus4095.
                             return "BackupPlus" + std::to_string(info.param - 0x80000);
                         });

// Every filesystem result as the storage's clients see it.
TEST(StorageErrorMapping, EveryFilesystemResultHasItsMeaning) {
    // The table goes through FatFs's results in order. Several of them share one storage error, so
    // a client that needs the exact cause has to look at the handle's internal_error_id. The last
    // row is one past FatFs's last result and shows that an unknown value becomes FSE_INTERNAL.
    const struct {
        FRESULT result;
        FS_Error error;
    } cases[] = {
        {FR_OK, FSE_OK},
        {FR_DISK_ERR, FSE_INTERNAL},
        {FR_INT_ERR, FSE_INTERNAL},
        {FR_NOT_READY, FSE_NOT_READY},
        {FR_NO_FILE, FSE_NOT_EXIST},
        {FR_NO_PATH, FSE_NOT_EXIST},
        {FR_INVALID_NAME, FSE_INVALID_NAME},
        {FR_DENIED, FSE_DENIED},
        {FR_EXIST, FSE_EXIST},
        {FR_INVALID_OBJECT, FSE_INVALID_PARAMETER},
        {FR_WRITE_PROTECTED, FSE_INTERNAL},
        {FR_INVALID_DRIVE, FSE_INTERNAL},
        {FR_NOT_ENABLED, FSE_INTERNAL},
        {FR_NO_FILESYSTEM, FSE_NOT_EXIST},
        {FR_MKFS_ABORTED, FSE_INTERNAL},
        {FR_TIMEOUT, FSE_INTERNAL},
        {FR_LOCKED, FSE_INTERNAL},
        {FR_NOT_ENOUGH_CORE, FSE_INTERNAL},
        {FR_TOO_MANY_OPEN_FILES, FSE_INTERNAL},
        {FR_INVALID_PARAMETER, FSE_INVALID_PARAMETER},
        {static_cast<FRESULT>(FR_INVALID_PARAMETER + 1), FSE_INTERNAL},
    };
    for(const auto& c : cases) EXPECT_EQ(storage_ext_parse_error(c.result), c.error) << "FRESULT " << c.result;
}

TEST(StorageErrorMapping, EveryErrorHasItsText) {
    const char* const texts[] = {"OK", "filesystem not ready", "file/dir already exist", "file/dir not exist",
                                 "invalid parameter", "access denied", "invalid name/path", "internal error",
                                 "function not implemented", "file is already open", "unknown error", "unknown error"};
    for(int e = 0; e < 12; e++) {
        // The values 0 to 9 have texts of their own. 10 is the first one past them, and the last
        // round uses 0xFF; both have to give the text for unknown errors. The two functions are
        // checked against the same table, so they cannot drift apart.
        const FS_Error error = static_cast<FS_Error>(e == 11 ? 0xFF : e);
        EXPECT_STREQ(storage_error_get_desc(error), texts[e]) << e;
        EXPECT_STREQ(filesystem_api_error_get_desc(error), texts[e]) << e;
    }
}

// A tree made by mtools, listed, stat'ed and taken apart through the API;
// mtools and fsck then judge what is left.
TEST_F(StorageServiceTest, ListingStatAndRemoveOnAToolMadeTree) {
    build_card();
    const std::string target = card_mtools_target(image_, 2);
    const std::string long_name = "A long file name.txt";
    std::string out;
    // Makes 3000 zero bytes and copies them in under a long name. The target is in quotes because
    // of the blanks in it, and $$ keeps the temporary name the same through the whole command.
    ASSERT_EQ(card_run("f=/tmp/lst_$$ && head -c 3000 /dev/zero > $f && mmd -i " + target + " ::dir ::dir/sub ::empty && mcopy -i " +
                           target + " $f '::dir/" + long_name + "' && rm $f",
                       &out),
              0)
        << out;
    struct Removal {
        const char* path;
        FS_Error result;
    };
    // The order is part of the test: the directory is refused while it has entries, goes once its
    // file and its subdirectory are gone, and is then reported as missing. The file is removed
    // under another case of its name.
    const Removal removals[] = {
        {"/ext/dir", FSE_DENIED},  // not empty
        {"/ext/missing", FSE_NOT_EXIST},
        {"/ext/nowhere/x", FSE_NOT_EXIST},
        {"/ext/empty", FSE_OK},
        {"/ext/dir/a LONG file name.TXT", FSE_OK},
        {"/ext/dir/sub", FSE_OK},
        {"/ext/dir", FSE_OK},
        {"/ext/dir", FSE_NOT_EXIST},
    };
    run_storage(image_, {[&](Storage* storage) {
                    FileInfo info = {};
                    ASSERT_EQ(storage_common_stat(storage, ("/ext/dir/" + long_name).c_str(), &info), FSE_OK);
                    EXPECT_EQ(info.size, 3000u);
                    EXPECT_FALSE(file_info_is_dir(&info));
                    ASSERT_EQ(storage_common_stat(storage, "/ext/dir/sub", &info), FSE_OK);
                    EXPECT_TRUE(file_info_is_dir(&info));

                    File* dir = storage_file_alloc(storage);
                    ASSERT_TRUE(storage_dir_open(dir, "/ext/dir"));
                    std::vector<std::string> listed;
                    char name[256];
                    while(storage_dir_read(dir, &info, name, sizeof(name))) {
                        listed.push_back(std::string(name) + (file_info_is_dir(&info) ? "/" : ":" + std::to_string(info.size)));
                    }
                    EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
                    // Sorted because the order of entries in a directory is not part of the
                    // promise. The comparison after it also shows that the listing leaves out the
                    // entries . and .. that FAT keeps in a subdirectory.
                    std::sort(listed.begin(), listed.end());
                    EXPECT_EQ(listed, (std::vector<std::string>{long_name + ":3000", "sub/"}));
                    // A short buffer gets the start of the name, terminated.
                    ASSERT_TRUE(storage_dir_rewind(dir));
                    char cut[3];
                    // Filled with X so that a missing terminator cannot be hidden by a zero that
                    // happened to be there. Of the three bytes two are for the name, and either
                    // entry may come first, so the result is "A " or "su".
                    std::memset(cut, 'X', sizeof(cut));
                    // The null pointer shows that a caller interested only in the name may leave
                    // out the file information.
                    ASSERT_TRUE(storage_dir_read(dir, nullptr, cut, sizeof(cut)));
                    EXPECT_EQ(std::strlen(cut), 2u);
                    EXPECT_TRUE(long_name.rfind(cut, 0) == 0 || std::string("sub").rfind(cut, 0) == 0) << cut;
                    storage_file_free(dir);

                    for(const Removal& r : removals) {
                        EXPECT_EQ(storage_common_remove(storage, r.path), r.result) << r.path;
                    }
                }});
    ASSERT_EQ(card_run("mdir -b -i " + target + " ::/", &out), 0) << out;
    EXPECT_EQ(out.find("dir"), std::string::npos) << out;
    EXPECT_EQ(out.find("empty"), std::string::npos) << out;
    expect_fsck_clean(2);
}

// Requests queued together are served in the order they were queued: each
// one sees what the one before it did.
TEST_F(StorageServiceTest, QueuedRequestsAreServedInArrivalOrder) {
    build_card();
    run_storage(image_, {[&](Storage* storage) {
                    // Each result depends on the request before it: a second mkdir served ahead of
                    // the remove would give FSE_EXIST, and the second stat served ahead of it
                    // would still find the directory.
                    const uint8_t commands[] = {StorageCommandCommonMkDir, StorageCommandCommonStat,
                                                StorageCommandCommonRemove, StorageCommandCommonStat,
                                                StorageCommandCommonMkDir};
                    constexpr size_t n = sizeof(commands);
                    // One argument block, result and flag for each request, because all five are
                    // under way at once and the service works through the pointers. They have to
                    // live until the last wait below is over.
                    SAData data[n] = {};
                    SAReturn ret[n] = {};
                    YoraEventFlag* locks[n];
                    for(size_t i = 0; i < n; i++) {
                        // Stat has its own argument layout, while mkdir and remove share the plain
                        // path one, so the member that is filled has to match the command.
                        if(commands[i] == StorageCommandCommonStat) {
                            data[i].cstat = {"/ext/q", nullptr, yora_thread_get_current_id()};
                        } else {
                            data[i].path = {"/ext/q", yora_thread_get_current_id()};
                        }
                        // Not one of the results expected below, so a request that was
                        // acknowledged without writing its result is noticed.
                        ret[i].error_value = static_cast<FS_Error>(0xEE);
                        locks[i] = yora_event_flag_alloc();
                        StorageMessage message = {locks[i], commands[i], &data[i], &ret[i]};
                        ASSERT_EQ(yora_message_queue_put(storage->message_queue, &message, YoraWaitForever), YoraStatusOk);
                    }
                    for(size_t i = 0; i < n; i++) {
                        EXPECT_EQ(yora_event_flag_wait(locks[i], 1, YoraFlagWaitAny, 1000), 1u) << i;
                        yora_event_flag_free(locks[i]);
                    }
                    const FS_Error expected[n] = {FSE_OK, FSE_OK, FSE_OK, FSE_NOT_EXIST, FSE_OK};
                    for(size_t i = 0; i < n; i++) EXPECT_EQ(ret[i].error_value, expected[i]) << "request " << i;
                }});
}

// The card loses power in the middle of a long write: the write stops short
// with the disk's error, the handle still closes, and the service keeps
// answering with the failure instead of hanging or claiming success.
TEST_F(StorageServiceTest, CardLostMidTransferFailsTheRequests) {
    build_card();
    SdCardConfig config;
    // Counted in blocks of 512 bytes: 300 * 512 is 153600 bytes, which falls inside the
    // 400000-byte write after the open has already succeeded.
    config.faults.power_cut_after_writes = 300;  // about 150 KiB into the write below
    const std::string data = pattern(400000);
    run_storage(image_,
                {[&](Storage* storage) {
                    File* file = storage_file_alloc(storage);
                    ASSERT_TRUE(storage_file_open(file, "/ext/big.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
                    const SimTimeNs start = sim_time_now_ns();
                    const size_t written = storage_file_write(file, data.data(), data.size());
                    // The transfer the card never finishes ends on the peripheral's data
                    // time-out (5,000,000 card clocks at 20 MHz), long before the driver's 10 s limit.
                    EXPECT_GE(sim_time_now_ns() - start, 250'000'000ull);
                    EXPECT_LT(sim_time_now_ns() - start, 1'000'000'000ull);
                    // The count returned is the part written before the loss, so it is neither 0
                    // nor the full size. The caller gets both the short count and the error.
                    EXPECT_LT(written, data.size());
                    EXPECT_GT(written, 0u);
                    EXPECT_EQ(storage_file_get_error(file), FSE_INTERNAL);
                    EXPECT_EQ(file->internal_error_id, FR_DISK_ERR);
                    // The result of this close is left unchecked, because the card can no longer
                    // take the file's last state. What counts is that the handle is no longer open
                    // afterwards.
                    storage_file_close(file);
                    EXPECT_FALSE(storage_file_is_open(file));
                    storage_file_free(file);
                    const FS_Error stat = storage_common_stat(storage, "/ext/big.bin", nullptr);
                    // Both errors are accepted: the test asks that the loss is reported, not at
                    // which point the service notices it.
                    EXPECT_TRUE(stat == FSE_NOT_READY || stat == FSE_INTERNAL) << storage_error_get_desc(stat);
                    File* reader = storage_file_alloc(storage);
                    EXPECT_FALSE(storage_file_open(reader, "/ext/other.txt", FSAM_READ, FSOM_OPEN_EXISTING));
                    EXPECT_NE(storage_file_get_error(reader), FSE_OK);
                    storage_file_free(reader);
                }},
                config);
}

// The card moves blocks while the caller sleeps on the completion, as beside
// the real DMA: a low-priority task that only ever computes gets the CPU for
// most of a long write's card time.
TEST_F(StorageServiceTest, TransfersLeaveTheCpuToOtherTasks) {
    build_card();
    const std::string data = pattern(1 << 20);
    std::atomic<bool> writing{false}, done{false};
    SimTimeNs spun_ns = 0, write_ns = 0;
    run_storage(image_, {[&](Storage* storage) {
                             File* file = storage_file_alloc(storage);
                             ASSERT_TRUE(storage_file_open(file, "/ext/big.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS))
                                 << storage_error_get_desc(storage_file_get_error(file)) << " " << file->internal_error_id;
                             yora_delay_ms(5);  // the spinner is up
                             const SimTimeNs start = sim_time_now_ns();
                             writing = true;
                             EXPECT_EQ(storage_file_write(file, data.data(), data.size()), data.size());
                             writing = false;
                             write_ns = sim_time_now_ns() - start;
                             // Ends the spinner's loop; it would otherwise go on computing for
                             // ever.
                             done = true;
                             storage_file_free(file);
                         },
                         [&](Storage*) {
                             // Below the kernel's timer task, which hands the interrupt's event on.
                             yora_thread_set_current_priority(static_cast<YoraThreadPriority>(1));
                             constexpr SimTimeNs kStep = 10'000;
                             while(!done) {
                                 sim_time_spend_ns(kStep);
                                 // Counts simulated time in steps of 10 microseconds, and only
                                 // between the two changes of writing, so the time for the open
                                 // and the close is left out.
                                 if(writing) spun_ns += kStep;
                             }
                         }});
    // The time the card alone needs for the data: 1 MiB is 2048 blocks, each at the model's write
    // time. The write cannot be quicker than that, and the spinner has to get at least three
    // quarters of it.
    const SimTimeNs card_ns = (data.size() / 512) * SdCardTiming{}.write_block_ns;
    EXPECT_GE(write_ns, card_ns);
    EXPECT_GE(spun_ns, card_ns * 3 / 4) << "the spinner got " << spun_ns << " ns of a " << write_ns << " ns write";
}

// An open on a handle that is still open is refused and leaves the handle
// with its own file or directory: a second entry would keep the first file
// open and its path held after the close.
TEST_F(StorageServiceTest, ReopeningAnOpenHandleIsRefused) {
    build_card();
    run_storage(image_, {[&](Storage* storage) {
                    ASSERT_TRUE(write_file(storage, "/ext/b.txt", "b"));
                    ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/d"));
                    File* file = storage_file_alloc(storage);
                    ASSERT_TRUE(storage_file_open(file, "/ext/a.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
                    ASSERT_EQ(storage_file_write(file, "keep", 4), 4u);
                    File* dir = storage_file_alloc(storage);
                    ASSERT_TRUE(storage_dir_open(dir, "/ext/d"));
                    struct Reopen {
                        File* handle;
                        const char* path;
                    };
                    // Another file, the handle's own file, and a directory handle used for a file.
                    // The second case would give FSE_ALREADY_OPEN if the path were looked at
                    // first, so FSE_INVALID_PARAMETER shows that the state of the handle is
                    // checked before the path.
                    for(const Reopen& r : {Reopen{file, "/ext/b.txt"}, Reopen{file, "/ext/a.txt"}, Reopen{dir, "/ext/b.txt"}}) {
                        EXPECT_FALSE(storage_file_open(r.handle, r.path, FSAM_READ, FSOM_OPEN_EXISTING | FSOM_NONBLOCKING)) << r.path;
                        EXPECT_EQ(storage_file_get_error(r.handle), FSE_INVALID_PARAMETER) << r.path;
                    }
                    EXPECT_FALSE(storage_dir_open(file, "/ext/d"));
                    EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
                    // The refused calls must also leave the kind of handle alone, since the kind
                    // decides whether it is read and closed as a file or as a directory.
                    EXPECT_FALSE(storage_file_is_dir(file));
                    EXPECT_TRUE(storage_file_is_dir(dir));

                    // Goes on at position 4 in the file that was opened first, which gives
                    // keep+more on the card. Had one of the refused opens replaced or rewound the
                    // file, the text would be different.
                    EXPECT_EQ(storage_file_write(file, "+more", 5), 5u);
                    EXPECT_TRUE(storage_file_close(file));
                    FileInfo info;
                    char name[8];
                    EXPECT_FALSE(storage_dir_read(dir, &info, name, sizeof(name)));  // still the empty directory
                    EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
                    EXPECT_TRUE(storage_dir_close(dir));
                    storage_file_free(dir);
                    // Nothing holds either path any more.
                    EXPECT_TRUE(storage_file_open(file, "/ext/a.txt", FSAM_WRITE, FSOM_OPEN_EXISTING | FSOM_NONBLOCKING));
                    storage_file_free(file);
                    // A directory that is held cannot be removed, so this success shows that
                    // closing the handle once was enough to let the path go.
                    EXPECT_EQ(storage_common_remove(storage, "/ext/d"), FSE_OK);
                }});
    EXPECT_EQ(mtype(2, "/a.txt"), "keep+more");
}

}  // namespace
