/*
 * Drives the SD card model against a scratch image file and checks both the returned transfer
 * record and the bytes left in the file. The fixture owns one model handle and one path, and
 * opening again frees the previous model, so a second open acts as a reboot on the same image. As
 * each block starts out filled with its own number, a byte read back tells which block it came
 * from and whether it was overwritten. Faults are set in the config at open or swapped on a live
 * card. The last test does without the fixture and feeds in files that the open call must refuse
 * with a reason.
 */
#include "sdcard_model.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Must stay at 256 or below for each block to have its own fill byte. The patterns the tests write
// (0x55, 0xAB, 0xCC, 0xEE) are all above 63, so written data cannot pass for an original block.
constexpr uint32_t kBlocks = 64;

// A scratch image whose block n is filled with the byte n.
class SdCardModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name both go into the file name, so test processes running side by
        // side do not share an image.
        path_ = std::filesystem::temp_directory_path() /
                ("sdcard_model_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".img");
        // The stream closes when SetUp returns, so all 64 * 512 = 32768 bytes are handed to the
        // file before a test body opens it.
        std::ofstream out(path_, std::ios::binary);
        for(uint32_t b = 0; b < kBlocks; b++) out << std::string(512, static_cast<char>(b));
    }
    void TearDown() override {
        sdcard_model_free(model_);
        std::filesystem::remove(path_);
    }
    SdCardModel* open(const SdCardConfig& config = {}) {
        // A pointer from an earlier open() is dangling after this. The first call passes the
        // initial null, so the free function has to accept null.
        sdcard_model_free(model_);
        std::string error;
        model_ = sdcard_model_open_image(path_.c_str(), config, &error);
        EXPECT_NE(model_, nullptr) << error;
        return model_;
    }
    // Byte 0 of each block as the image file holds it now.
    std::vector<uint8_t> image_markers() {
        // Reads through its own file handle, not through the model, so a write shows up here only
        // once it has reached the file. The loop stops at the first short read, which keeps the
        // index equal to the block number.
        std::ifstream in(path_, std::ios::binary);
        std::vector<uint8_t> markers;
        std::string block(512, '\0');
        while(in.read(block.data(), 512)) markers.push_back(static_cast<uint8_t>(block[0]));
        return markers;
    }
    std::filesystem::path path_;
    SdCardModel* model_ = nullptr;
};

TEST_F(SdCardModelTest, ReadsAndWritesBlocksAndChargesDeviceTime) {
    SdCardConfig config;
    // In the checks below these act as the identify time, a fixed cost per transfer, the cost per
    // block read and the cost per block written: reading 3 blocks takes 100 + 3 * 10 = 130 ns,
    // writing 2 takes 100 + 2 * 20 = 140 ns.
    config.timing = {1000, 100, 10, 20};
    SdCardModel* card = open(config);
    EXPECT_EQ(sdcard_model_block_count(card), kBlocks);
    EXPECT_EQ(sdcard_model_identify(card).busy_ns, 1000u);

    std::vector<uint8_t> data(3 * 512);
    SdCardTransfer r = sdcard_model_read(card, 5, 3, data.data());
    EXPECT_EQ(r.result, SdCardResultOk);
    EXPECT_EQ(r.blocks_done, 3u);
    EXPECT_EQ(r.busy_ns, 100u + 3 * 10);
    EXPECT_EQ(data[0], 5);
    // Last byte of the third block, 5 + 2 = 7: the read fills the buffer to its end and in block
    // order.
    EXPECT_EQ(data[512 * 2 + 511], 7);

    std::fill(data.begin(), data.end(), 0xAB);
    // Blocks 62 and 63 are the last two, so this write ends exactly at the card's end; marker 61
    // then shows that nothing before it was touched.
    SdCardTransfer w = sdcard_model_write(card, 62, 2, data.data());
    EXPECT_EQ(w.result, SdCardResultOk);
    EXPECT_EQ(w.busy_ns, 100u + 2 * 20);
    EXPECT_EQ(sdcard_model_blocks_written(card), 2u);
    auto markers = image_markers();
    EXPECT_EQ(markers[61], 61);
    EXPECT_EQ(markers[62], 0xAB);
    EXPECT_EQ(markers[63], 0xAB);
}

TEST_F(SdCardModelTest, RejectsTransfersPastTheEnd) {
    SdCardModel* card = open();
    std::vector<uint8_t> data(2 * 512);
    // The first transfer starts inside the card but also needs block 64, the second starts there,
    // and the third covers 62 and 63 and just fits.
    EXPECT_EQ(sdcard_model_read(card, kBlocks - 1, 2, data.data()).result, SdCardResultOutOfRange);
    EXPECT_EQ(sdcard_model_write(card, kBlocks, 1, data.data()).result, SdCardResultOutOfRange);
    EXPECT_EQ(sdcard_model_read(card, kBlocks - 2, 2, data.data()).result, SdCardResultOk);
}

TEST_F(SdCardModelTest, BadBlockStopsTheTransferThere) {
    SdCardConfig config;
    config.faults.bad_blocks = {10};
    SdCardModel* card = open(config);
    std::vector<uint8_t> data(4 * 512, 0xEE);
    SdCardTransfer r = sdcard_model_read(card, 8, 4, data.data());
    EXPECT_EQ(r.result, SdCardResultDataCrcError);
    EXPECT_EQ(r.blocks_done, 2u);
    // The blocks ahead of the bad one are delivered even though the transfer as a whole reports an
    // error.
    EXPECT_EQ(data[512], 9);
    SdCardTransfer w = sdcard_model_write(card, 8, 4, data.data());
    EXPECT_EQ(w.result, SdCardResultDataCrcError);
    EXPECT_EQ(w.blocks_done, 2u);
    auto markers = image_markers();
    // Block 11 is good but keeps its marker too: the write gives up at block 10 and does not skip
    // over it.
    EXPECT_EQ(markers[10], 10);
    EXPECT_EQ(markers[11], 11);
}

TEST_F(SdCardModelTest, ABlockGoesBadAtTheWriteCountAndStaysBad) {
    SdCardConfig config;
    // The count runs across calls: blocks 20 and 21 are writes one and two, block 30 is the third
    // and still succeeds, and block 31 is the one that goes bad.
    config.faults.bad_block_after_writes = 3;
    SdCardModel* card = open(config);
    std::vector<uint8_t> data(4 * 512, 0xEE);
    EXPECT_EQ(sdcard_model_write(card, 20, 2, data.data()).result, SdCardResultOk);
    SdCardTransfer w = sdcard_model_write(card, 30, 4, data.data());
    EXPECT_EQ(w.result, SdCardResultDataCrcError);
    EXPECT_EQ(w.blocks_done, 1u);
    EXPECT_EQ(image_markers()[31], 31);
    EXPECT_EQ(sdcard_model_read(card, 31, 1, data.data()).result, SdCardResultDataCrcError);
    EXPECT_EQ(sdcard_model_write(card, 40, 1, data.data()).result, SdCardResultOk) << "only that block went bad";
}

TEST_F(SdCardModelTest, WriteProtectAndRemovalLeaveTheImageAlone) {
    SdCardModel* card = open();
    std::vector<uint8_t> data(512, 0x55);

    SdCardFaults faults;
    faults.write_protected = true;
    sdcard_model_set_faults(card, faults);
    EXPECT_EQ(sdcard_model_write(card, 0, 1, data.data()).result, SdCardResultWriteProtected);
    EXPECT_EQ(sdcard_model_read(card, 0, 1, data.data()).result, SdCardResultOk);

    // Starts from a clean set so that write protection is off and removal alone decides the
    // results.
    faults = {};
    faults.removed = true;
    sdcard_model_set_faults(card, faults);
    EXPECT_EQ(sdcard_model_identify(card).result, SdCardResultNoResponse);
    EXPECT_EQ(sdcard_model_read(card, 0, 1, data.data()).result, SdCardResultNoResponse);
    EXPECT_EQ(sdcard_model_write(card, 1, 1, data.data()).result, SdCardResultNoResponse);
    EXPECT_EQ(image_markers()[1], 1);

    sdcard_model_set_faults(card, {});
    EXPECT_EQ(sdcard_model_identify(card).result, SdCardResultOk);
}

TEST_F(SdCardModelTest, PowerCutKeepsExactlyTheFirstNWrites) {
    SdCardConfig config;
    // Blocks 20 to 22 use up three of the five writes, 30 and 31 the other two, so the second call
    // reports two blocks done and block 32 keeps its old content.
    config.faults.power_cut_after_writes = 5;
    SdCardModel* card = open(config);
    std::vector<uint8_t> data(4 * 512, 0xCC);
    EXPECT_EQ(sdcard_model_write(card, 20, 3, data.data()).result, SdCardResultOk);
    SdCardTransfer cut = sdcard_model_write(card, 30, 4, data.data());
    EXPECT_EQ(cut.result, SdCardResultNoResponse);
    EXPECT_EQ(cut.blocks_done, 2u);
    EXPECT_FALSE(sdcard_model_has_power(card));
    EXPECT_EQ(sdcard_model_read(card, 0, 1, data.data()).result, SdCardResultNoResponse);

    auto markers = image_markers();
    EXPECT_EQ(markers[22], 0xCC);
    EXPECT_EQ(markers[31], 0xCC);
    EXPECT_EQ(markers[32], 32);

    // The next boot finds the surviving image.
    card = open();
    // The card was reopened with a default config, so the cut does not carry over. The read spans
    // the last block that was kept and the first that was lost.
    EXPECT_EQ(sdcard_model_read(card, 31, 2, data.data()).result, SdCardResultOk);
    EXPECT_EQ(data[0], 0xCC);
    EXPECT_EQ(data[512], 32);
}

// The block being written when the power goes: old, new, or runs of each, as
// the fault says; Drawn gives each of the three over seeds, the same seed the
// same one; the callback comes once, after the block is written.
TEST_F(SdCardModelTest, PowerCutLeavesTheBlockBeingWrittenOldNewOrMixed) {
    const auto block_bytes = [this](uint32_t block) {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(std::streamoff(block) * 512);
        std::string bytes(512, '\0');
        in.read(bytes.data(), 512);
        return bytes;
    };
    // Writes blocks 10 to 12 with the power going after one write: 10 completes, 11 is the block
    // in progress and 12 is never reached. Returns the state block 11 was found in, judged from
    // the file's bytes.
    const auto cut_with = [&](SdCardCutBlock kind, uint64_t seed, int* calls) {
        SdCardConfig config;
        config.faults.power_cut_after_writes = 1;
        config.faults.power_cut_block = kind;
        config.faults.power_cut_seed = seed;
        config.on_power_cut = [](void* context) { ++*static_cast<int*>(context); };
        config.on_power_cut_context = calls;
        SdCardModel* card = open(config);
        std::vector<uint8_t> data(3 * 512, 0xCC);
        SdCardTransfer t = sdcard_model_write(card, 10, 3, data.data());
        EXPECT_EQ(t.result, SdCardResultNoResponse);
        EXPECT_EQ(t.blocks_done, 1u);
        EXPECT_EQ(block_bytes(12), std::string(512, char(12))) << "a block after the torn one was written";
        const std::string torn = block_bytes(11);
        size_t fresh = 0, old = 0;
        for(size_t i = 0; i < 512; ++i) {
            // The casts matter where char is signed: there the stored byte compares as -52, which
            // never equals a plain 0xCC. A sum of 512 below means no byte is anything but old or
            // new.
            fresh += torn[i] == char(0xCC);
            old += torn[i] == char(11);
        }
        EXPECT_EQ(fresh + old, 512u);
        // Put the image back for the next case.
        std::fstream io(path_, std::ios::binary | std::ios::in | std::ios::out);
        // Only 10 and 11 need restoring, since 12 was just checked to be unchanged. The stream
        // closes when the lambda returns, before the next call opens the image.
        io.seekp(10 * 512);
        io << std::string(512, char(10)) << std::string(512, char(11));
        return fresh == 512 ? SdCardCutBlock::New : old == 512 ? SdCardCutBlock::Old : SdCardCutBlock::Mixed;
    };
    for(SdCardCutBlock kind : {SdCardCutBlock::Old, SdCardCutBlock::New, SdCardCutBlock::Mixed}) {
        int calls = 0;
        EXPECT_EQ(cut_with(kind, 7, &calls), kind);
        EXPECT_EQ(calls, 1);
    }
    std::vector<int> seen(3);
    for(uint64_t seed = 0; seed < 30; ++seed) {
        int calls = 0;
        const SdCardCutBlock drawn = cut_with(SdCardCutBlock::Drawn, seed, &calls);
        EXPECT_EQ(cut_with(SdCardCutBlock::Drawn, seed, &calls), drawn) << seed;
        // The enum value is the index, so Old, New and Mixed have to be 0 to 2 in some order.
        ++seen[int(drawn)];
    }
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);
}

TEST(SdCardModelOpen, ExplainsAnUnusableImage) {
    std::string error;
    EXPECT_EQ(sdcard_model_open_image("/nonexistent/card.img", {}, &error), nullptr);
    EXPECT_NE(error.find("/nonexistent/card.img"), std::string::npos);

    // An MBR whose partition 2 (blocks 2048..4095) ends past a file of 3000 blocks.
    std::string mbr(512, '\0');
    // The second 16-byte table entry starts at 446 + 16 = 462, with the type at offset 4, the
    // start at 8 and the size at 12. Both numbers are little-endian, so 0x08 in their second byte
    // means 0x0800 = 2048.
    mbr[446 + 16 + 4] = 0x07;
    mbr[446 + 16 + 8 + 1] = 0x08;   // start 2048
    mbr[446 + 16 + 12 + 1] = 0x08;  // 2048 blocks
    mbr[510] = 0x55;
    mbr[511] = char(0xAA);
    // In the truncated case the partition ends at (2048 + 2048) * 512 = 2097152 bytes, while the
    // file has 1 + 2999 blocks, or 1536000 bytes.
    struct Case {
        const char* what;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"one byte", "x", "smaller than one 512-byte block"},
        {"513 bytes", std::string(513, '\0'), "the file has 513 bytes, not a whole number of 512-byte blocks"},
        {"truncated", mbr + std::string(2999 * 512, '\0'),
         "image truncated: partition 2 ends at byte 2097152, the file has 1536000"},
    };
    auto file = std::filesystem::temp_directory_path() / ("sdcard_unusable_" + std::to_string(::getpid()));
    for(const Case& c : cases) {
        // The temporary stream is destroyed at the end of this statement, so the bytes are in the
        // file before the open below.
        std::ofstream(file, std::ios::binary) << c.bytes;
        EXPECT_EQ(sdcard_model_open_image(file.c_str(), {}, &error), nullptr) << c.what;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    }
    // The same table whole is a card.
    std::ofstream(file, std::ios::binary) << mbr + std::string(4095 * 512, '\0');
    // One table block plus 4095 more make 4096 blocks, exactly where partition 2 ends.
    SdCardModel* card = sdcard_model_open_image(file.c_str(), {}, &error);
    EXPECT_NE(card, nullptr) << error;
    sdcard_model_free(card);
    std::filesystem::remove(file);
}

}  // namespace
