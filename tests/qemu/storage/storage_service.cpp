// The storage service, the card's disk binding and our FAT layer on the
// emulated Cortex-M33, over a card in RAM (ram_card.h) that holds what
// make_card.py made at build time: a FAT12 backup partition that mtools
// filled and an external one, either FAT32 filled by mtools or a fresh
// exFAT volume of mkfs.exfat, which the first case fills through the storage
// calls. The cases mount, list, read, write and remove through the storage
// calls, and unpack a tar archive onto the card with the tar reader. The
// last case unmounts and copies the card out, for the host's fsck and mtools
// or exFAT mount to judge (judge_card.py).
#include <stdio.h>
#include <string.h>

#include "card_fixture.h"
#include "chip_flash.h"
#include "log.h"
#include "pubsub.h"
#include "qemu_board.h"
#include "qemu_test.h"
#include "ram_card.h"
#include "record.h"
#include "storage.h"
#include "storage_power_link.h"
#include "storage_srv.h"
#include "tar_archive.h"
#include "thread.h"
#include "yora.h"

namespace {

YoraPubSub* g_power_pubsub = nullptr;
struct {
    int unused;
} g_power;
Storage* g_storage = nullptr;

uint8_t pattern_byte(uint8_t seed, uint32_t i) { return uint8_t(seed * 131 + i * 7 + (i >> 8)); }

// What byte `i` of a file of the card is (card_files.py's contents()).
uint8_t card_byte(const CardFile& file, uint32_t i) {
    return strcmp(file.path, "hello.txt") == 0 ? uint8_t(kHello[i]) : pattern_byte(file.seed, i);
}

void path_on(char* out, size_t size, const char* volume, const char* path) {
    snprintf(out, size, "%s/%s", volume, path);
}

// Reads the whole file in odd pieces and compares it with its pattern.
bool file_holds(const char* path, const CardFile& expected) {
    File* f = storage_file_alloc(g_storage);
    bool ok = storage_file_open(f, path, FSAM_READ, FSOM_OPEN_EXISTING);
    ok = ok && storage_file_size(f) == uint64_t(expected.size);
    static uint8_t piece[333];
    uint32_t at = 0;
    while(ok) {
        size_t n = storage_file_read(f, piece, sizeof piece);
        if(n == 0) break;
        for(size_t i = 0; ok && i < n; i++, at++) {
            ok = piece[i] == card_byte(expected, at);
        }
    }
    ok = ok && at == uint32_t(expected.size) && storage_file_eof(f);
    storage_file_free(f);
    if(!ok) qemu_test_note(path);
    return ok;
}

// Every name in the directory, each expected once: `expected` are names with
// their size (-1 for a directory).
struct Entry {
    const char* name;
    int32_t size;
};
bool directory_lists(const char* path, const Entry* expected, int count) {
    File* dir = storage_file_alloc(g_storage);
    bool ok = storage_dir_open(dir, path);
    int found = 0;
    char name[64];
    FileInfo info;
    while(ok && storage_dir_read(dir, &info, name, sizeof name)) {
        int match = -1;
        for(int i = 0; i < count; i++) {
            if(strcmp(expected[i].name, name) == 0) match = i;
        }
        bool directory = (info.flags & FSF_DIRECTORY) != 0;
        ok = match >= 0 && directory == (expected[match].size < 0) &&
             (directory || info.size == uint64_t(expected[match].size));
        if(!ok) qemu_test_note(name);
        found++;
    }
    storage_dir_close(dir);
    storage_file_free(dir);
    return ok && found == count;
}

// The bytes of the whole clusters a file of `size` bytes takes on /ext.
uint64_t clusters_bytes(uint32_t size) {
    const uint32_t cluster = kExternalClusterSectors * 512;
    return uint64_t((size + cluster - 1) / cluster) * cluster;
}

// Writes the file whole in 1000-byte pieces: `data`, or its card contents.
bool write_file(const char* path, const CardFile& file, const uint8_t* data = nullptr) {
    File* f = storage_file_alloc(g_storage);
    bool ok = storage_file_open(f, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    static uint8_t piece[1000];
    for(int32_t at = 0; ok && at < file.size; at += int32_t(sizeof piece)) {
        size_t n = file.size - at < int32_t(sizeof piece) ? size_t(file.size - at) : sizeof piece;
        for(size_t i = 0; i < n; i++) piece[i] = data ? data[size_t(at) + i] : card_byte(file, uint32_t(at) + i);
        ok = storage_file_write(f, piece, n) == n;
    }
    ok = storage_file_close(f) && ok;
    storage_file_free(f);
    if(!ok) qemu_test_note(path);
    return ok;
}

void service_mounts_both_partitions_of_the_card() {
    QEMU_CHECK_EQ(storage_sd_status(g_storage, "/ext"), FSE_OK);
    SDInfo info;
    QEMU_CHECK_EQ(storage_sd_info(g_storage, "/ext", &info), FSE_OK);
    QEMU_CHECK_EQ(info.fs_type, kExfatCard ? FST_EXFAT : FST_FAT32);
    QEMU_CHECK(strcmp(info.label, kExternalLabel) == 0);
    QEMU_CHECK_EQ(info.cluster_size, kExternalClusterSectors);
    QEMU_CHECK_EQ(info.manufacturer_id, 0x51);
    QEMU_CHECK_EQ(storage_sd_info(g_storage, "/bkp", &info), FSE_OK);
    QEMU_CHECK_EQ(info.fs_type, FST_FAT12);

    // The backup partition is served read-only.
    char path[64];
    path_on(path, sizeof path, "/bkp", kBackupFiles[0].path);
    QEMU_CHECK(file_holds(path, kBackupFiles[0]));
    File* f = storage_file_alloc(g_storage);
    QEMU_CHECK(!storage_file_open(f, "/bkp/new.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
    QEMU_CHECK_EQ(storage_file_get_error(f), FSE_DENIED);
    storage_file_free(f);
    QEMU_CHECK_EQ(storage_common_remove(g_storage, path), FSE_DENIED);
}

// The exFAT card comes fresh from mkfs.exfat: the files and the archive
// that mtools puts on the FAT32 one are written here, for the cases after
// to find as they find mtools' files.
void files_are_put_on_the_fresh_exfat_volume() {
    FileInfo info;
    QEMU_CHECK_EQ(storage_common_stat(g_storage, "/ext/hello.txt", &info), FSE_NOT_EXIST);
    QEMU_CHECK_EQ(storage_common_mkdir(g_storage, "/ext/data"), FSE_OK);
    char path[64];
    for(const CardFile& file : kExternalFiles) {
        path_on(path, sizeof path, "/ext", file.path);
        QEMU_CHECK(write_file(path, file));
    }
    path_on(path, sizeof path, "/ext", kTarName);
    QEMU_CHECK(write_file(path, {kTarName, int32_t(kTarSize), 0}, kTarData));
}

void directories_list_what_is_on_the_card() {
    const Entry root[] = {{"hello.txt", 17}, {"data", -1}, {"A long file name.txt", 600}, {kTarName, int32_t(kTarSize)}};
    QEMU_CHECK(directory_lists("/ext", root, 4));
    const Entry data[] = {{"pattern.bin", 40000}, {"empty.bin", 0}};
    QEMU_CHECK(directory_lists("/ext/data", data, 2));
    FileInfo info;
    QEMU_CHECK_EQ(storage_common_stat(g_storage, "/ext/DATA/PATTERN.BIN", &info), FSE_OK);
    QEMU_CHECK_EQ(info.size, 40000u);
    QEMU_CHECK_EQ(storage_common_stat(g_storage, "/ext/data/missing.bin", &info), FSE_NOT_EXIST);
}

void files_read_back_byte_for_byte() {
    char path[64];
    for(const CardFile& file : kExternalFiles) {
        path_on(path, sizeof path, "/ext", file.path);
        QEMU_CHECK(file_holds(path, file));
    }
    // A seek into a later cluster reads from there.
    File* f = storage_file_alloc(g_storage);
    QEMU_CHECK(storage_file_open(f, "/ext/data/pattern.bin", FSAM_READ, FSOM_OPEN_EXISTING));
    QEMU_CHECK(storage_file_seek(f, 30001, true));
    uint8_t piece[4];
    QEMU_CHECK_EQ(storage_file_read(f, piece, sizeof piece), sizeof piece);
    QEMU_CHECK(piece[0] == pattern_byte(7, 30001) && piece[3] == pattern_byte(7, 30004));
    QEMU_CHECK_EQ(storage_file_tell(f), 30005u);
    storage_file_free(f);
}

void a_written_file_reads_back_and_takes_its_space() {
    uint64_t total = 0, free_before = 0, free_after = 0;
    bool read_only = true;
    QEMU_CHECK_EQ(storage_common_fs_info(g_storage, "/ext", &total, &free_before, &read_only), FSE_OK);
    const CardFile& w = kWritten[0];
    char path[64];
    path_on(path, sizeof path, "/ext", w.path);
    QEMU_CHECK(write_file(path, w));
    QEMU_CHECK(!read_only);
    QEMU_CHECK(file_holds(path, w));
    // The file takes exactly its clusters (the directory has room for it).
    QEMU_CHECK_EQ(storage_common_fs_info(g_storage, "/ext", &total, &free_after, &read_only), FSE_OK);
    QEMU_CHECK_EQ(free_before - free_after, clusters_bytes(uint32_t(w.size)));
    File* f = storage_file_alloc(g_storage);
    QEMU_CHECK(!storage_file_open(f, path, FSAM_WRITE, FSOM_CREATE_NEW));
    QEMU_CHECK_EQ(storage_file_get_error(f), FSE_EXIST);
    storage_file_free(f);
    QEMU_CHECK(ram_card_sectors_written() > 0);
}

void removes_files_and_empty_directories_only() {
    char path[64];
    FileInfo info;
    uint64_t total = 0, free_before = 0, free_after = 0, freed = 0;
    bool read_only = true;
    QEMU_CHECK_EQ(storage_common_fs_info(g_storage, "/ext", &total, &free_before, &read_only), FSE_OK);
    for(const char* removed : kRemoved) {
        path_on(path, sizeof path, "/ext", removed);
        QEMU_CHECK_EQ(storage_common_remove(g_storage, path), FSE_OK);
        QEMU_CHECK_EQ(storage_common_stat(g_storage, path, &info), FSE_NOT_EXIST);
        QEMU_CHECK_EQ(storage_common_remove(g_storage, path), FSE_NOT_EXIST);
        for(const CardFile& file : kExternalFiles) {
            if(strcmp(file.path, removed) == 0) freed += clusters_bytes(uint32_t(file.size));
        }
    }
    // A removed file's clusters are free again: fsck.exfat does not report a
    // cluster left marked in use.
    QEMU_CHECK_EQ(storage_common_fs_info(g_storage, "/ext", &total, &free_after, &read_only), FSE_OK);
    QEMU_CHECK_EQ(free_after - free_before, freed);
    QEMU_CHECK_EQ(storage_common_remove(g_storage, "/ext/data"), FSE_DENIED);
    QEMU_CHECK_EQ(storage_common_mkdir(g_storage, "/ext/gone"), FSE_OK);
    QEMU_CHECK_EQ(storage_common_mkdir(g_storage, "/ext/gone"), FSE_EXIST);
    QEMU_CHECK_EQ(storage_common_stat(g_storage, "/ext/gone", &info), FSE_OK);
    QEMU_CHECK(info.flags & FSF_DIRECTORY);
    QEMU_CHECK_EQ(storage_common_remove(g_storage, "/ext/gone"), FSE_OK);
    const Entry data[] = {{"pattern.bin", 40000}};
    QEMU_CHECK(directory_lists("/ext/data", data, 1));
}

void tar_reader_unpacks_an_archive_onto_the_card() {
    char archive[64], destination[64], path[96];
    path_on(archive, sizeof archive, "/ext", kTarName);
    path_on(destination, sizeof destination, "/ext", kUnpackTo);
    TarArchive* tar = tar_archive_alloc(g_storage);
    QEMU_CHECK(tar_archive_open(tar, archive, TarOpenModeRead));
    QEMU_CHECK(tar_archive_check(tar));
    tar_archive_free(tar);
    tar = tar_archive_alloc(g_storage);
    QEMU_CHECK(tar_archive_open(tar, archive, TarOpenModeRead));
    QEMU_CHECK(tar_archive_unpack_to(tar, destination, nullptr));
    tar_archive_free(tar);
    for(const CardFile& entry : kTarEntries) {
        path_on(path, sizeof path, destination, entry.path);
        FileInfo info;
        if(entry.size < 0) {
            QEMU_CHECK(storage_common_stat(g_storage, path, &info) == FSE_OK && (info.flags & FSF_DIRECTORY));
        } else {
            QEMU_CHECK(file_holds(path, entry));
        }
    }
}

void card_is_unmounted_and_copied_to_the_host() {
    QEMU_CHECK_EQ(storage_sd_unmount(g_storage, "/ext"), FSE_OK);
    QEMU_CHECK_EQ(storage_sd_status(g_storage, "/ext"), FSE_NOT_READY);
    QEMU_CHECK(ram_card_copy_to_host("card_after.bin"));
}

constexpr QemuTestCase kCases[] = {
    {"ServiceMountsBothPartitionsOfTheCard", service_mounts_both_partitions_of_the_card},
    {"FilesArePutOnTheFreshExfatVolume", files_are_put_on_the_fresh_exfat_volume},
    {"DirectoriesListWhatIsOnTheCard", directories_list_what_is_on_the_card},
    {"FilesReadBackByteForByte", files_read_back_byte_for_byte},
    {"AWrittenFileReadsBackAndTakesItsSpace", a_written_file_reads_back_and_takes_its_space},
    {"RemovesFilesAndEmptyDirectoriesOnly", removes_files_and_empty_directories_only},
    {"TarReaderUnpacksAnArchiveOntoTheCard", tar_reader_unpacks_an_archive_onto_the_card},
    {"CardIsUnmountedAndCopiedToTheHost", card_is_unmounted_and_copied_to_the_host},
};

int32_t runner(void*) {
    g_storage = static_cast<Storage*>(yora_record_open(RECORD_STORAGE));
    // Only the exFAT card needs its files put there.
    static QemuTestCase cases[sizeof kCases / sizeof kCases[0]];
    int count = 0;
    for(const QemuTestCase& c : kCases) {
        if(kExfatCard || c.body != files_are_put_on_the_fresh_exfat_volume) cases[count++] = c;
    }
    qemu_test_run(cases, count);
}

// The service's log (and a crash report) on QEMU's output.
void log_to_host(const uint8_t* data, size_t size, void*) { qemu_board_put_bytes(data, size); }

// As the device's "Init": the power record the service waits for, the
// service on its thread as the service table starts it, then the cases.
int32_t init(void*) {
    yora_log_add_handler({log_to_host, nullptr});
    g_power_pubsub = yora_pubsub_alloc();
    yora_record_create(RECORD_POWER, &g_power);
    yora_thread_start(yora_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr));
    yora_thread_start(yora_thread_alloc_ex("Runner", 8192, runner, nullptr));
    yora_thread_set_current_priority(YoraThreadPriorityHighest);
    yora_background();
}

}  // namespace

extern "C" YoraPubSub* power_get_pubsub(Power*) { return g_power_pubsub; }

// A crash (its report is on the output already) fails the run instead of
// restarting the board into the same cases.
extern "C" bool yora_crash_handler(bool) {
    qemu_board_puts("\n0 passed, 1 failed\n");
    qemu_board_exit(false);
}

// The flash-size word of a 4 MiB part, which the emulated board lacks: a
// crash report reads it to tell code addresses from others.
extern "C" const volatile uint8_t* chip_flash_memory(uint32_t address, size_t length) {
    static const uint8_t size_word[2] = {0x00, 0x10};
    return address == CHIP_FLASH_SIZE_WORD_ADDRESS && length <= 2 ? size_word : nullptr;
}

int main() {
    bool loaded = ram_card_insert(kCardSectors);
    uint32_t at = 0;
    for(const CardRun& run : kCardRuns) {
        loaded = loaded && ram_card_load(run.first_sector, kCardRunData + at, run.sectors);
        at += run.sectors * 512;
    }
    if(!loaded) {
        qemu_board_puts("the card did not fit the board's RAM\n");
        qemu_board_exit(false);
    }
    yora_init();
    YoraThread* t = yora_thread_alloc_ex("Init", 4096, init, nullptr);
    yora_thread_set_priority(t, YoraThreadPriorityInit);
    yora_thread_start(t);
    yora_run();
    qemu_board_puts("the scheduler did not start\n");
    qemu_board_exit(false);
}
