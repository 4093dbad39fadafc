/*
 * Builds DfuSe files with the host's DFU tools, alters some of them, and checks how the DFU file
 * reader takes them: suffix CRC, header fields, element layout, page splitting and progress. A
 * test body runs inside the device fixture, opens its bytes as a file and hands the target count
 * from the header check to the walk. The walk calls back into recording functions that fill
 * globals, or into two page tasks that program and compare a flash model, whose operation log
 * shows what was erased.
 */
#include "dfu_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "chip_flash.h"
#include "dfuse_fixture.h"
#include "flash_model.h"
#include "update_lib_fixture.h"
#include "yora_hal_flash.h"

namespace {

constexpr uint32_t kBase = 0x08000000;
constexpr uint32_t kPage = 8192;
// Vendor, product and device, in that order. They have to agree with the values add_suffix gives
// dfu-suffix, or the header check refuses files the tests expect to pass.
constexpr DfuValidationParams kParams = {0x0483, 0xDF11, 0xFFFF};

// What the page task and the progress callback saw.
struct Block {
    uint16_t page;
    std::vector<uint8_t> data;
};
// The page task gets no context argument, so what it saw goes into globals. They outlive a test,
// which is why SetUp clears them.
std::vector<Block> g_blocks;
std::vector<int> g_progress;
// Number of recorded blocks at which record_block refuses. The count is not negative, so -1 lets
// all calls through. A refused block is not recorded, so the count stays put and further calls
// would be refused too.
int g_fail_at_call = -1;

bool record_block(uint16_t page, const uint8_t* data, uint16_t length) {
    if(int(g_blocks.size()) == g_fail_at_call) return false;
    g_blocks.push_back({page, std::vector<uint8_t>(data, data + length)});
    return true;
}

void record_progress(uint8_t progress, void*) { g_progress.push_back(progress); }

// The main-firmware stage's rule: start and end strictly inside the flash.
bool inside_flash(size_t address) { return address >= kBase && address < kBase + 4096u * 1024; }

class DfuFile : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = dfuse_tools_missing();
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so a host without
        // the tools reports a skip instead of a failed fixture command.
        if(!missing.empty()) GTEST_SKIP() << missing;
        g_blocks.clear();
        g_progress.clear();
        g_fail_at_call = -1;
    }

    void run(const std::function<void()>& body) { fx.run(body); }

    std::vector<uint8_t> build(const std::vector<DfuseElement>& elements) {
        return dfuse_fixture_build(fx.dir(), elements);
    }

    File* put_and_open(const std::vector<uint8_t>& bytes) {
        // The counter runs on across calls, so a file opened earlier in the same test is not
        // overwritten under its handle.
        static int n = 0;
        const std::string name = "f" + std::to_string(n++) + ".dfu";
        fx.put(name, bytes);
        return fx.open(name);
    }

    // Passes the header check's target count straight to the walk and returns the walk's verdict.
    // The CRC is not checked here.
    bool walk(const std::vector<uint8_t>& bytes, DfuAddressValidationCb address_cb = inside_flash) {
        File* f = put_and_open(bytes);
        const uint8_t targets = dfu_file_validate_headers(f, &kParams);
        const DfuUpdateTask task = {record_block, record_progress, address_cb, nullptr};
        return dfu_file_process_targets(&task, f, targets);
    }

    UpdateLibFixture fx;
};

// The 20000 bytes split as 2 * 8192 + 3616, so the last block is short and the page task gets its
// real length. Starting at page 4 shows that the page number comes from the address, not from a
// count of blocks.
TEST_F(DfuFile, WalksAFileBuiltByDfusePackPageByPage) {
    run([&] {
        const std::vector<uint8_t> data = dfuse_pattern(20000, 1);
        const std::vector<uint8_t> file = build({{kBase + 4 * kPage, data}});
        File* f = put_and_open(file);
        EXPECT_TRUE(dfu_file_validate_crc(f, nullptr, nullptr));
        ASSERT_EQ(dfu_file_validate_headers(f, &kParams), 1);

        const DfuUpdateTask task = {record_block, record_progress, inside_flash, nullptr};
        ASSERT_TRUE(dfu_file_process_targets(&task, f, 1));
        ASSERT_EQ(g_blocks.size(), 3u);
        const size_t sizes[] = {8192, 8192, 3616};
        for(size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(g_blocks[i].page, 4 + i);
            ASSERT_EQ(g_blocks[i].data.size(), sizes[i]);
            EXPECT_EQ(0, std::memcmp(g_blocks[i].data.data(), data.data() + i * kPage, sizes[i]));
        }
        // Percentages are rounded down: 8192 of 20000 is 40.96 and gives 40, 16384 is 81.92 and
        // gives 81.
        EXPECT_EQ(g_progress, (std::vector<int>{0, 40, 81, 100}));
        EXPECT_TRUE(log_has(fx.take_log(), "D [DfuFile] Processing update element at 0x08008000, size 20000"));
    });
}

TEST_F(DfuFile, WalksEveryTargetInFileOrder) {
    run([&] {
        const std::vector<uint8_t> file = build({{kBase, dfuse_pattern(100, 1), 0},
                                                 {kBase + 2 * kPage, dfuse_pattern(kPage, 2), 0},
                                                 {kBase + 9 * kPage, dfuse_pattern(16, 3), 1}});
        ASSERT_TRUE(walk(file));
        ASSERT_EQ(g_blocks.size(), 3u);
        EXPECT_EQ(g_blocks[0].page, 0);
        EXPECT_EQ(g_blocks[1].page, 2);
        EXPECT_EQ(g_blocks[2].page, 9);
        EXPECT_EQ(g_blocks[2].data, dfuse_pattern(16, 3));
    });
}

// One walk is one progress bar: several elements (one skipped, one empty)
// give one rising sequence over all their bytes, ending at 100.
TEST_F(DfuFile, ProgressRisesOverTheWholeFileNotPerElement) {
    run([&] {
        // Four pages of data in all, so a page is worth 25. The skipped element at 0x20000000 adds
        // its 25 without a page task, and the empty one adds neither block nor step: three blocks,
        // but four steps after the 0.
        const std::vector<uint8_t> file = build({{kBase, dfuse_pattern(2 * kPage, 1)},
                                                 {0x20000000, dfuse_pattern(kPage, 2)},
                                                 {kBase + 4 * kPage, {}},
                                                 {kBase + 8 * kPage, dfuse_pattern(kPage, 3), 1}});
        ASSERT_TRUE(walk(file));
        EXPECT_EQ(g_blocks.size(), 3u);
        EXPECT_EQ(g_progress, (std::vector<int>{0, 25, 50, 75, 100}));
    });
}

// One bit is flipped in each byte, and its place moves with the index: bit 0 in byte 0, bit 1 in
// byte 9. The suffix and its stored CRC are covered too. Both checkers must accept the unchanged
// file first, or the refusals would prove nothing.
TEST_F(DfuFile, EveryOneBitFlipIsRejectedAsDfuSuffixRejectsIt) {
    run([&] {
        const std::vector<uint8_t> file = build({{kBase, dfuse_pattern(64, 9)}});
        ASSERT_TRUE(dfu_file_validate_crc(put_and_open(file), nullptr, nullptr));
        ASSERT_TRUE(dfuse_suffix_check_accepts(fx.dir(), file));
        for(size_t i = 0; i < file.size(); ++i) {
            std::vector<uint8_t> flipped = file;
            flipped[i] ^= uint8_t(1u << (i % 8));
            EXPECT_FALSE(dfu_file_validate_crc(put_and_open(flipped), nullptr, nullptr)) << "byte " << i;
            EXPECT_FALSE(dfuse_suffix_check_accepts(fx.dir(), flipped)) << "byte " << i;
        }
    });
}

TEST_F(DfuFile, HeaderChecks) {
    run([&] {
        const std::vector<uint8_t> good = build({{kBase, dfuse_pattern(64, 4)}});
        const size_t suffix = good.size() - 16;
        // One change to the good file: `bytes` overwrite it at `offset`, and an empty list changes
        // nothing. The suffix CRC is not renewed, so the accepted case with other signature
        // letters shows that this check depends on neither them nor the CRC.
        struct Case {
            const char* what;
            size_t offset;
            std::vector<uint8_t> bytes;
            bool accepted;
        };
        // The good file has 11 + 274 + 8 + 64 + 16 = 373 bytes and its image size field holds 357,
        // the size without the suffix; this gives 356. The cases write zeros above the low two
        // bytes, which needs a file below 65536 bytes.
        const uint32_t short_size = uint32_t(suffix - 1);
        const Case cases[] = {
            {"unchanged", 0, {}, true},
            {"signature", 4, {'f'}, false},
            {"version 2", 5, {2}, false},
            {"image size one short", 6, {uint8_t(short_size), uint8_t(short_size >> 8), 0, 0}, false},
            {"image size of the whole file, as dfuse-pack writes it", 6,
             {uint8_t(good.size()), uint8_t(good.size() >> 8), 0, 0}, false},
            {"device 0x0000", suffix + 0, {0x00, 0x00}, false},
            {"product", suffix + 2, {0x12, 0xDF}, false},
            {"vendor 0x0484", suffix + 4, {0x84, 0x04}, false},
            {"bcdDFU 0x0100", suffix + 6, {0x00, 0x01}, false},
            {"signature letters", suffix + 8, {'X', 'Y', 'Z'}, true},
            {"suffix length 15", suffix + 11, {15}, false},
        };
        for(const Case& c : cases) {
            std::vector<uint8_t> file = good;
            std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + long(c.offset));
            EXPECT_EQ(dfu_file_validate_headers(put_and_open(file), &kParams), c.accepted ? 1 : 0) << c.what;
        }
        // An 11-byte prefix and a 16-byte suffix need 27 bytes, so 26 is one too few.
        const std::vector<uint8_t> too_short(good.begin(), good.begin() + 26);
        EXPECT_EQ(dfu_file_validate_headers(put_and_open(too_short), &kParams), 0);
    });
}

TEST_F(DfuFile, ElementWhollyOutsideTheFlashIsSkippedAndOneEndingAtItsEndIsWritten) {
    run([&] {
        // The flash ends before 0x08400000, so page 511 is its last. Skipping an element does not
        // fail the walk, and the blocks come in file order, not address order: 511 before 1.
        const std::vector<uint8_t> file =
            build({{0x20000000, dfuse_pattern(300, 1)}, {kBase + 511 * kPage, dfuse_pattern(kPage, 2)},
                   {kBase + kPage, dfuse_pattern(10, 3)}, {kBase - 2 * kPage, dfuse_pattern(kPage, 4)}});
        ASSERT_TRUE(walk(file));
        // The second element ends exactly at the end of the flash: its last byte is the flash's last.
        ASSERT_EQ(g_blocks.size(), 2u);
        EXPECT_EQ(g_blocks[0].page, 511);
        EXPECT_EQ(g_blocks[1].page, 1);
        const auto log = fx.take_log();
        EXPECT_TRUE(log_has(
            log, "W [DfuFile] Update task address callback failed for element at 0x20000000, size 300, skipping"));
        EXPECT_TRUE(log_has(
            log, "W [DfuFile] Update task address callback failed for element at 0x07FFC000, size 8192, skipping"));
    });
}

TEST_F(DfuFile, PagesAbove255AreNamedByTheirOwnIndex) {
    run([&] {
        // One byte more than a page, so the element runs on into page 301 with a one-byte block.
        // In 8 bits, 300 would become 44.
        const std::vector<uint8_t> file = build({{kBase + 300 * kPage, dfuse_pattern(kPage + 1, 5)}});
        ASSERT_TRUE(walk(file));
        ASSERT_EQ(g_blocks.size(), 2u);
        EXPECT_EQ(g_blocks[0].page, 300);
        EXPECT_EQ(g_blocks[1].page, 301);
    });
}

// A file the walk must refuse, and refuse before the first page task runs:
// every case has a good element first.
TEST_F(DfuFile, BadLayoutIsRefusedBeforeAnyPageTask) {
    run([&] {
        const DfuseElement first = {kBase, dfuse_pattern(kPage, 1)};
        struct Case {
            const char* what;
            DfuseElement bad;
            DfuAddressValidationCb address_cb;
        };
        // An element outside the flash still has to start on a page boundary, and a null address
        // callback leaves the walk's own limit in force. From page 511, kPage + 1 bytes reach one
        // byte past the end; from kBase - kPage, their last byte is kBase itself. The last case
        // starts a page before the flash and ends a page after it, so both its ends fail
        // inside_flash although it must not be skipped as lying outside.
        const Case cases[] = {
            {"not on a page boundary", {kBase + 2 * kPage + 0x100, dfuse_pattern(16, 2)}, inside_flash},
            {"misaligned outside the flash", {0x20000100, dfuse_pattern(16, 2)}, inside_flash},
            {"past the flash, no address check", {kBase + 512 * kPage, dfuse_pattern(16, 2)}, nullptr},
            {"ends past the flash, no address check", {kBase + 511 * kPage, dfuse_pattern(kPage + 1, 2)}, nullptr},
            {"overlaps the end of the flash", {kBase + 511 * kPage, dfuse_pattern(kPage + 1, 2)}, inside_flash},
            {"overlaps the start of the flash", {kBase - kPage, dfuse_pattern(kPage + 1, 2)}, inside_flash},
            {"covers the whole flash", {kBase - kPage, dfuse_pattern(514 * kPage, 2)}, inside_flash},
        };
        for(const Case& c : cases) {
            g_blocks.clear();
            EXPECT_FALSE(walk(build({first, c.bad}), c.address_cb)) << c.what;
            EXPECT_TRUE(g_blocks.empty()) << c.what;
            // The wording of `what` picks the cases whose log line is checked, so a description
            // that no longer starts with "overlaps" drops that check.
            if(std::string(c.what).find("overlaps") == 0) {
                char line[128];
                snprintf(line, sizeof line, "E [DfuFile] Element at 0x%08X, size %u overlaps the flash boundary",
                         unsigned(c.bad.address), unsigned(c.bad.data.size()));
                EXPECT_TRUE(log_has(fx.take_log(), line)) << c.what;
            }
        }
    });
}

TEST_F(DfuFile, ElementRunningIntoTheSuffixOrPastTheFileIsRefusedBeforeAnyPageTask) {
    run([&] {
        const std::vector<uint8_t> good = build({{kBase, dfuse_pattern(kPage, 1)}, {kBase + kPage, dfuse_pattern(64, 2)}});
        // Second element header: prefix 11 + target 274 + header 8 + 8192 data.
        const size_t second_size = 11 + 274 + 8 + kPage + 4;
        // 65 takes in the first suffix byte, 80 the whole suffix. The third size is about
        // overflow: the data starts at offset 8493, and 8493 + 0xFFFFFFF0 wraps in 32 bits to
        // 8477, which would look like a place inside the file.
        for(uint32_t size : {64u + 1, 64u + 16, 0xFFFFFFF0u}) {
            g_blocks.clear();
            const std::vector<uint8_t> file = dfuse_fixture_patch(
                fx.dir(), good, second_size, {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)});
            EXPECT_FALSE(walk(file)) << size;
            EXPECT_TRUE(g_blocks.empty()) << size;
        }
    });
}

TEST_F(DfuFile, FailingPageTaskEndsTheWalk) {
    run([&] {
        g_fail_at_call = 1;
        EXPECT_FALSE(walk(build({{kBase, dfuse_pattern(3 * kPage, 1)}})));
        EXPECT_EQ(g_blocks.size(), 1u);
    });
}

// The main-firmware stage's two page tasks, on the internal flash.
bool program_page(uint16_t page, const uint8_t* data, uint16_t length) {
    // Reports success without looking at the flash; a page that went wrong has to show in the
    // model's log or in the compare pass.
    yora_hal_flash_program_page(page, data, length);
    return true;
}

bool compare_page(uint16_t page, const uint8_t* data, uint16_t length) {
    const volatile uint8_t* flash = chip_flash_memory(kBase + uint32_t(page) * kPage, length);
    for(uint16_t i = 0; i < length; ++i)
        if(flash[i] != data[i]) return false;
    return true;
}

// A dfuse-pack file written into the flash model through the driver and read
// back by the compare pass: the model refuses any quad-word the driver did not
// erase first, pages above 255 land on their own page, and a changed flash
// byte fails the compare.
TEST_F(DfuFile, PageWalkProgramsTheFlashModelAndComparesBack) {
    run([&] {
        const std::vector<uint8_t> low = dfuse_pattern(20000, 1);
        const std::vector<uint8_t> high = dfuse_pattern(kPage + 100, 2);
        const std::vector<uint8_t> file =
            build({{kBase + 2 * kPage, low}, {0x20000000, dfuse_pattern(64, 3)}, {kBase + 300 * kPage, high}});
        // Old firmware everywhere: nothing is written unless its page was erased.
        std::memset(flash_model_memory(fx.flash(), kBase, 512 * kPage), 0x00, 512 * kPage);

        File* f = put_and_open(file);
        ASSERT_TRUE(dfu_file_validate_crc(f, nullptr, nullptr));
        const uint8_t targets = dfu_file_validate_headers(f, &kParams);
        ASSERT_EQ(targets, 1);
        const DfuUpdateTask program = {program_page, record_progress, inside_flash, nullptr};
        // The address rule is the same as in the program pass, so both visit the same pages. The
        // handle is not rewound in between: the walk finds its own start.
        const DfuUpdateTask compare = {compare_page, record_progress, inside_flash, nullptr};
        ASSERT_TRUE(dfu_file_process_targets(&program, f, targets));
        EXPECT_TRUE(dfu_file_process_targets(&compare, f, targets));

        size_t erases = 0;
        for(const FlashModelOp& op : flash_model_log(fx.flash())) {
            EXPECT_NE(op.kind, FlashModelOpKind::Refused) << std::hex << op.address;
            erases += op.kind == FlashModelOpKind::PageErase;
        }
        // 20000 bytes take pages 2 to 4, and kPage + 100 bytes take pages 300 and 301. The skipped
        // element erases nothing.
        EXPECT_EQ(erases, 5u);
        EXPECT_EQ(0, std::memcmp(flash_model_memory(fx.flash(), kBase + 2 * kPage, low.size()), low.data(), low.size()));
        EXPECT_EQ(0, std::memcmp(flash_model_memory(fx.flash(), kBase + 300 * kPage, high.size()), high.data(),
                                 high.size()));
        // Page 300 - 256, where an 8-bit page index would have written, is untouched.
        EXPECT_EQ(flash_model_memory(fx.flash(), kBase + 44 * kPage, 1)[0], 0x00);

        // Offset 99 in page 301 is the last byte of `high`, so the compare has to reach the very
        // end of a short block to notice. The change must come after the compare that is expected
        // to pass.
        flash_model_memory(fx.flash(), kBase + 301 * kPage + 99, 1)[0] ^= 0x01;
        EXPECT_FALSE(dfu_file_process_targets(&compare, f, targets));
    });
}

// The real page task on the flash model: a file whose last element is bad
// leaves the flash exactly as it was, with not one erase in the model's log.
TEST_F(DfuFile, BadLastElementErasesNothing) {
    run([&] {
        const std::vector<DfuseElement> good = {{kBase, dfuse_pattern(kPage, 1)},
                                                {kBase + kPage, dfuse_pattern(3 * kPage, 2)}};
        auto with = [&](const DfuseElement& last) {
            std::vector<DfuseElement> elements = good;
            elements.push_back(last);
            return build(elements);
        };
        // Offset of the size field of the third element's header, once added.
        const size_t third_size = 11 + 274 + 8 + kPage + 8 + 3 * kPage + 4;
        struct Case {
            const char* what;
            std::vector<uint8_t> file;
            DfuAddressValidationCb address_cb;
        };
        // The CRC and header checks pass in all three cases, so the refusal comes from the layout
        // alone. In the third, size 33 for 32 bytes of data takes in one suffix byte; the patch
        // renews the CRC and leaves the file length, and so the image size field, as it was.
        const Case cases[] = {
            {"not on a page boundary", with({kBase + 8 * kPage + 16, dfuse_pattern(32, 3)}), inside_flash},
            {"past the flash", with({kBase + 512 * kPage, dfuse_pattern(32, 3)}), nullptr},
            {"runs into the suffix",
             dfuse_fixture_patch(fx.dir(), with({kBase + 8 * kPage, dfuse_pattern(32, 3)}), third_size, {33, 0, 0, 0}),
             inside_flash},
        };
        for(const Case& c : cases) {
            File* f = put_and_open(c.file);
            ASSERT_TRUE(dfu_file_validate_crc(f, nullptr, nullptr)) << c.what;
            const uint8_t targets = dfu_file_validate_headers(f, &kParams);
            ASSERT_EQ(targets, 1) << c.what;
            // Building and checking come before this, so an empty log afterwards speaks for this
            // case's walk alone.
            flash_model_clear_log(fx.flash());
            const DfuUpdateTask program = {program_page, nullptr, c.address_cb, nullptr};
            EXPECT_FALSE(dfu_file_process_targets(&program, f, targets)) << c.what;
            EXPECT_TRUE(flash_model_log(fx.flash()).empty()) << c.what;
        }
    });
}

}  // namespace
