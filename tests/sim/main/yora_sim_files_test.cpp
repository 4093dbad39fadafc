// yora-sim's host files: --flash FILE (the internal flash, loaded from the
// file, created erased when missing, saved back when the run ends),
// --backup-sram FILE and --card IMAGE, run as a user runs them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "flash_model.h"
#include "chip_flash.h"
#include "sim_kernel.h"
#include "sim_run_files.h"
#include "yora_hal_host.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFlashBytes = 4u << 20;  // the simulated part's 4 MiB
// How a 500 ms run of a device with no update staged ends: update failed.
constexpr int kNothingStaged = 5;

struct SimRun {
    int status;
    std::string out;  // standard output and error together
};

class YoraSimFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("yora-sim-files-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    SimRun run_sim(const std::string& args) { return run_sim_as("", args); }
    // `prefix` runs the simulator under another command (setpriv, to run as another user).
    SimRun run_sim_as(const std::string& prefix, const std::string& args) {
        const fs::path out = dir / "out.txt";
        // The back display's frame pulses keep the device busy for ever, and
        // nothing is staged: the worker fails at once and its failure screen
        // stays up to the time limit (status kNothingStaged).
        const int raw = std::system((prefix + std::string(YORA_SIM_PATH) + " --no-charger --time-limit-ms 500 " + args +
                                     " >" + out.string() + " 2>&1")
                                        .c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read(out)};
    }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    fs::path dir;
};

TEST_F(YoraSimFilesTest, MissingFileBecomesAnErasedFlashOfThePartsSize) {
    const fs::path flash = dir / "flash.bin";
    const SimRun r = run_sim("--flash " + flash.string());
    EXPECT_EQ(r.status, kNothingStaged) << r.out;
    EXPECT_TRUE(read(flash) == std::string(kFlashBytes, '\xFF'));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2) << "only flash.bin and out.txt";
}

TEST_F(YoraSimFilesTest, ContentsOutliveARunByteForByte) {
    const fs::path flash = dir / "flash.bin";
    std::string image(kFlashBytes, '\xFF');
    for(size_t i = 0; i < 3 * 8192 + 200; i++) image[i] = char(i * 7 + (i >> 9));
    image[kFlashBytes - 1] = 0x5A;
    write(flash, image);
    const SimRun first = run_sim("--flash " + flash.string());
    const SimRun second = run_sim("--flash " + flash.string());
    EXPECT_EQ(first.status, kNothingStaged) << first.out;
    EXPECT_EQ(second.status, kNothingStaged) << second.out;
    EXPECT_TRUE(read(flash) == image) << "the image changed across two runs";
}

TEST_F(YoraSimFilesTest, UnusableFileIsRefusedBeforeTheDeviceStarts) {
    struct Case {
        const char* what;
        std::string path;
        std::string contents;  // written first unless empty
        const char* says;
    } cases[] = {
        {"too short", (dir / "short.bin").string(), std::string(1000, '\0'),
         "holds 1000 bytes, the internal flash has 4194304"},
        {"one byte too long", (dir / "long.bin").string(), std::string(kFlashBytes + 1, '\xFF'),
         "holds 4194305 bytes, the internal flash has 4194304"},
        {"folder missing", (dir / "nowhere" / "flash.bin").string(), "", "cannot be written"},
    };
    for(const Case& c : cases) {
        if(!c.contents.empty()) write(c.path, c.contents);
        const SimRun r = run_sim("--flash " + c.path);
        EXPECT_EQ(r.status, 64) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(std::string("yora-sim: --flash ") + c.path + ": " + c.says), std::string::npos)
            << c.what << "\n" << r.out;
        EXPECT_EQ(r.out.find("Firmware version"), std::string::npos) << c.what << ": the device started";
        if(!c.contents.empty()) EXPECT_TRUE(read(c.path) == c.contents) << c.what << ": the file was changed";
    }
    EXPECT_NE(run_sim("--flash").out.find("--flash needs a value"), std::string::npos);
}

// A link keeps naming the file it pointed at, dangling or not, and that file
// is what the run reads and writes.
TEST_F(YoraSimFilesTest, FlashIsSavedThroughASymbolicLink) {
    const fs::path real = dir / "real.bin", link = dir / "link.bin", dangling = dir / "dangling.bin";
    std::string image(kFlashBytes, '\xFF');
    image[100] = 0x11;
    write(real, image);
    fs::create_symlink("real.bin", link);
    fs::create_directories(dir / "sub");
    fs::create_symlink("sub/new.bin", dangling);
    for(const fs::path& p : {link, dangling}) {
        const SimRun r = run_sim("--flash " + p.string());
        EXPECT_EQ(r.status, kNothingStaged) << r.out;
        EXPECT_TRUE(fs::is_symlink(p)) << p << " was replaced";
    }
    EXPECT_TRUE(read(real) == image);
    EXPECT_TRUE(read(dir / "sub" / "new.bin") == std::string(kFlashBytes, '\xFF'));
    EXPECT_FALSE(fs::exists(dir / "real.bin.saving"));
}

// A folder the run could not save into is found before the device starts.
// Root may write anywhere, so as root the simulator runs as nobody.
TEST_F(YoraSimFilesTest, FlashThatCannotBeSavedIsRefusedBeforeTheRun) {
    const std::string as_user = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    if(!as_user.empty() && std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "needs setpriv";
    const fs::path locked = dir / "locked", flash = locked / "flash.bin";
    fs::create_directories(locked);
    write(flash, std::string(kFlashBytes, '\xFF'));
    fs::permissions(dir, fs::perms::all);
    fs::permissions(flash, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    fs::permissions(locked, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    const SimRun r = run_sim_as(as_user, "--flash " + flash.string());
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(r.status, 64) << r.out;
    EXPECT_NE(r.out.find("yora-sim: --flash " + flash.string() + ": cannot be written"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Firmware version"), std::string::npos) << "the device started\n" << r.out;
}

// A run that ends before the scheduler starts leaves main through exit();
// the files are saved all the same.
TEST_F(YoraSimFilesTest, FilesAreSavedWhenTheRunEndsBeforeTheScheduler) {
    const fs::path flash = dir / "flash.bin", sram = dir / "sram.bin";
    EXPECT_EXIT(
        {
            const SimKernelConfig config = sim_kernel_config_default();
            sim_kernel_reset(&config);
            FlashModel* model = flash_model_alloc(FlashModelConfig{});
            std::string error;
            if(!sim_run_files_load({flash.string(), sram.string()}, model, &error)) std::_Exit(99);
            flash_model_memory(model, CHIP_FLASH_BASE, 1)[0] = 0x42;
            yora_hal_host_backup_sram()[7] = 0x24;
            sim_kernel_end(SimKernelEndHalted, "before the scheduler");
            std::_Exit(98);
        },
        ::testing::ExitedWithCode(1), "");
    const std::string saved = read(flash);
    ASSERT_EQ(saved.size(), kFlashBytes);
    EXPECT_EQ(saved[0], 0x42);
    const std::string memory = read(sram);
    ASSERT_EQ(memory.size(), kYoraHalHostBackupSramSize);
    EXPECT_EQ(memory[7], 0x24);
}

// A backup SRAM file that is not the memory's size starts the device on a
// blank memory, as the note says, and the run saves a whole one back.
TEST_F(YoraSimFilesTest, ShortBackupSramStartsBlankAndIsSavedWhole) {
    const fs::path sram = dir / "sram.bin";
    // A valid record header (magic, version 2): read as it is, the device
    // would take it and not reset its boot flags.
    std::string record = {'\x05', '\x00', '\x0B', '\xB0', 2, 0, 0, 0};
    record.resize(100, '\0');
    write(sram, record);
    const SimRun r = run_sim("--backup-sram " + sram.string());
    EXPECT_EQ(r.status, kNothingStaged) << r.out;
    EXPECT_NE(r.out.find("yora-sim: --backup-sram " + sram.string() +
                         ": holds 100 bytes, the backup SRAM has 2048; starting with a blank one"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Data was reset"), std::string::npos) << "the device ran on the short file's bytes\n" << r.out;
    const std::string saved = read(sram);
    ASSERT_EQ(saved.size(), kYoraHalHostBackupSramSize);
    EXPECT_EQ(saved.substr(0, 4), record.substr(0, 4));
    EXPECT_FALSE(fs::exists(dir / "sram.bin.saving"));
}

// A card image with an MBR whose one partition spans blocks 2048..4095, cut
// to `blocks` blocks.
std::string card_image(size_t blocks) {
    std::string image(blocks * 512, '\0');
    image[446 + 4] = 0x07;
    image[446 + 8 + 1] = 0x08;
    image[446 + 12 + 1] = 0x08;
    image[510] = 0x55;
    image[511] = char(0xAA);
    return image;
}

// An image the user may not write is a card with its lock switch on; one the
// card model cannot serve whole is refused with the reason, as sdimage says it.
TEST_F(YoraSimFilesTest, CardImagesThatAreReadOnlyOrCutShort) {
    const std::string as_user = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    if(!as_user.empty() && std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "needs setpriv";
    fs::permissions(dir, fs::perms::all);
    const fs::path locked = dir / "locked.img";
    write(locked, card_image(4096));
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    SimRun r = run_sim_as(as_user, "--card " + locked.string());
    EXPECT_EQ(r.status, kNothingStaged) << r.out;
    EXPECT_NE(r.out.find("yora-sim: --card " + locked.string() +
                         ": the image may not be written; the card is write-protected"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(read(locked) == card_image(4096));

    struct Case {
        const char* what;
        std::string bytes;
        const char* says;
    } refused[] = {
        {"partition past the end", card_image(3000),
         "image truncated: partition 1 ends at byte 2097152, the file has 1536000"},
        {"513 bytes", card_image(1) + "x", "the file has 513 bytes, not a whole number of 512-byte blocks"},
    };
    for(const Case& c : refused) {
        const fs::path image = dir / "short.img";
        write(image, c.bytes);
        r = run_sim("--card " + image.string());
        EXPECT_EQ(r.status, 64) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find("yora-sim: --card " + image.string() + ": card image " + image.string() + ": " + c.says),
                  std::string::npos)
            << c.what << "\n" << r.out;
        EXPECT_EQ(r.out.find("Firmware version"), std::string::npos) << c.what << ": the device started";
    }
    r = run_sim("--card " + (dir / "absent.img").string());
    EXPECT_NE(r.out.find("create one with sdimage"), std::string::npos) << r.out;
}

}  // namespace

// The boot-flag record outlives a restart through --backup-sram: a version-1
// record is migrated with its flags, boot mode and switch position kept and
// the running image's version filled in, without a reset; a record with the
// magic but version 0 is reset, and the log says so once it is up.
TEST_F(YoraSimFilesTest, BootFlagsOutliveARestart) {
    const fs::path sram = dir / "sram.bin";
    auto word = [](const std::string& m, size_t at) {
        return uint32_t(uint8_t(m[at])) | uint32_t(uint8_t(m[at + 1])) << 8 | uint32_t(uint8_t(m[at + 2])) << 16 |
               uint32_t(uint8_t(m[at + 3])) << 24;
    };
    std::string memory(kYoraHalHostBackupSramSize, '\0');
    const std::string v1 = {'\x05', '\x00', '\x0B', '\xB0', 1, 0, 0, 0, 0x0A, 0, 0, 0, 1, 0, 0, 0,
                            0,      0,      0,      0,      7, 0, 0, 0, 0,    0, 0, 0};
    memory.replace(0, v1.size(), v1);
    memory[1000] = 0x5A;  // beyond the record: the main firmware's, kept
    write(sram, memory);
    const SimRun first = run_sim("--backup-sram " + sram.string());
    EXPECT_EQ(first.status, kNothingStaged) << first.out;
    EXPECT_EQ(first.out.find("Data was reset"), std::string::npos) << first.out;
    std::string saved = read(sram);
    ASSERT_EQ(saved.size(), kYoraHalHostBackupSramSize);
    EXPECT_EQ(word(saved, 0), 0xB00B0005u);
    EXPECT_EQ(word(saved, 4), 2u);
    EXPECT_EQ(word(saved, 8), 0x0Au) << "flags";
    EXPECT_EQ(saved[12], 1) << "boot mode";
    EXPECT_EQ(word(saved, 20), 7u) << "switch position";
    EXPECT_NE(word(saved, 24), 0u) << "running image's version record";
    EXPECT_EQ(saved[1000], 0x5A);

    // Boot again on what the first run left: nothing to migrate or reset.
    const SimRun second = run_sim("--backup-sram " + sram.string());
    EXPECT_EQ(second.out.find("Data was reset"), std::string::npos) << second.out;
    EXPECT_EQ(read(sram).substr(0, 24), saved.substr(0, 24));

    saved[4] = saved[5] = saved[6] = saved[7] = 0;
    write(sram, saved);
    const SimRun reset = run_sim("--backup-sram " + sram.string());
    EXPECT_NE(reset.out.find("[W][YoraHalNvm] \33[0mData was reset"), std::string::npos) << reset.out;
    const std::string after = read(sram);
    EXPECT_EQ(word(after, 4), 2u);
    EXPECT_EQ(word(after, 8), 0u);
}
