// The DfuSe reader through the storage service on a FAT32 card image: a file
// dfuse-pack built, copied onto the data partition with mtools, checked and
// programmed into the flash model by the device, then compared back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "card_device_run.h"
#include "card_image_fixture.h"
#include "chip_flash.h"
#include "chip_flash_host.h"
#include "dfu_file.h"
#include "dfuse_fixture.h"
#include "flash_model.h"
#include "storage.h"
#include "yora_hal_flash.h"

namespace fs = std::filesystem;

namespace {

// Start of the flash and size of one page. Page numbers passed to the callbacks count from this
// base: page 400 is at 0x08000000 + 400 * 8192 = 0x08320000.
constexpr uint32_t kBase = 0x08000000;
constexpr uint32_t kPage = 8192;

// No result is taken from the flash call, so this always reports success. Whether the bytes
// arrived is found out by the compare pass and by the final check in the test.
bool program_page(uint16_t page, const uint8_t* data, uint16_t length) {
    yora_hal_flash_program_page(page, data, length);
    return true;
}

// Has the same signature as program_page, so the same walk over the file can verify instead of
// write.
bool compare_page(uint16_t page, const uint8_t* data, uint16_t length) {
    return std::memcmp(const_cast<const uint8_t*>(chip_flash_memory(kBase + uint32_t(page) * kPage, length)), data,
                       length) == 0;
}

// The range is half open: 4096 KiB from the base, so 0x083FFFFF is accepted and 0x08400000 is not.
bool inside_flash(size_t address) { return address >= kBase && address < kBase + 4096u * 1024; }

// Every field starts as a failure, so a file that does not open fails the checks in the test. The
// device fills it in and the test reads it after the run has ended.
struct DeviceWork {
    bool crc = false;
    uint8_t targets = 0;
    bool programmed = false;
    bool compared = false;
};

// Runs on the device. The header check yields the number of targets, which both passes over the
// file need.
void program_and_compare(Storage* storage, DeviceWork* work) {
    File* file = storage_file_alloc(storage);
    if(storage_file_open(file, "/ext/update/fw.dfu", FSAM_READ, FSOM_OPEN_EXISTING)) {
        work->crc = dfu_file_validate_crc(file, nullptr, nullptr);
        const DfuValidationParams params = {0x0483, 0xDF11, 0xFFFF};
        work->targets = dfu_file_validate_headers(file, &params);
        const DfuUpdateTask program = {program_page, nullptr, inside_flash, nullptr};
        const DfuUpdateTask compare = {compare_page, nullptr, inside_flash, nullptr};
        work->programmed = dfu_file_process_targets(&program, file, work->targets);
        // A second pass over the same file, this time writing nothing. It must follow the
        // programming pass, as it compares the file with what the flash now holds.
        work->compared = dfu_file_process_targets(&compare, file, work->targets);
    }
    storage_file_free(file);
}

TEST(UpdateLibOnCard, DfuseFileFromTheCardIsProgrammedAndComparedBack) {
    std::string missing = card_tools_missing({"sfdisk", "mkfs.fat", "mcopy", "mmd"});
    if(missing.empty()) missing = dfuse_tools_missing();
    if(!missing.empty()) GTEST_SKIP() << "needs " << missing << " (scripts/setup installs them)";
    const fs::path dir = card_scratch_path("update_lib_on_card");
    fs::create_directories(dir);

    // 20000 bytes are two full pages and 3616 bytes of a third, while the other region is exactly
    // three pages long and starts at page 400. Together they cover a partly filled last page and a
    // gap between regions.
    const std::vector<uint8_t> low = dfuse_pattern(20000, 1);
    const std::vector<uint8_t> high = dfuse_pattern(3 * kPage, 2);
    write_host_file((dir / "fw.dfu").string(),
                    dfuse_fixture_build(dir.string(), {{kBase, low, 0}, {kBase + 400 * kPage, high, 1}}));

    const std::string image = (dir / "card.img").string();
    std::string out;
    ASSERT_TRUE(card_image_build(image, 2048 + 0x80000 + 64 * 2048, {{0x80000, CardFs::Fat32}, {0, CardFs::Fat32}},
                                 &out))
        << out;
    // With mtools, a path after :: lies inside the image given by -i. The directory has to be made
    // before the copy, and the result is what the device opens as /ext/update/fw.dfu.
    const std::string target = card_mtools_target(image, 2);
    ASSERT_EQ(card_run("mmd -i " + target + " ::update", &out), 0) << out;
    ASSERT_EQ(card_run("mcopy -i " + target + " '" + (dir / "fw.dfu").string() + "' ::update/fw.dfu", &out), 0)
        << out;

    // Attached before the device starts, because the callbacks reach the flash through it.
    FlashModel* flash = flash_model_alloc(FlashModelConfig{});
    chip_flash_host_attach(flash);
    DeviceWork work;
    const DeviceRun run = card_device_run(image, [&](Storage* storage) { program_and_compare(storage, &work); });
    EXPECT_EQ(run.end, SimKernelEndHalted) << run.message;

    EXPECT_TRUE(work.crc);
    EXPECT_EQ(work.targets, 2);
    EXPECT_TRUE(work.programmed);
    EXPECT_TRUE(work.compared);
    // Compares the model with the source data directly, so an error shared by the device's program
    // and compare passes would still show.
    EXPECT_EQ(0, std::memcmp(flash_model_memory(flash, kBase, low.size()), low.data(), low.size()));
    EXPECT_EQ(0, std::memcmp(flash_model_memory(flash, kBase + 400 * kPage, high.size()), high.data(), high.size()));
    chip_flash_host_attach(nullptr);
    flash_model_free(flash);
    fs::remove_all(dir);
}

}  // namespace
