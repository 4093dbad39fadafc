/*
 * Drives a model of the chip's flash controller as firmware would, through register accesses and
 * bus stores, then checks its status flags, its memory and its log of operations. The tests build
 * their own Bench, which owns a model and the clock handed to it. The usual path is to unlock NSCR
 * with two keys, choose PG or PER, store words or set STRT, and read NSSR. Time stands still
 * unless a store stalls, wait_idle polls or a test moves it, so durations can be checked to the
 * nanosecond. The power-cut tests use CutBench, which also counts the model's callbacks.
 */
#include "flash_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "chip_flash.h"

namespace {

// Makes unique_ptr release the model through flash_model_free, also when a failed ASSERT leaves
// the test early.
struct ModelDeleter {
    void operator()(FlashModel* m) const { flash_model_free(m); }
};

// Drives the model as the chip's bus would, with a clock the test controls.
struct Bench {
    std::unique_ptr<FlashModel, ModelDeleter> model;
    // Simulated nanoseconds, passed along with register accesses and stores. Two reads in a row
    // see the same instant.
    SimTimeNs now = 0;

    explicit Bench(FlashModelConfig config = {}) : model(flash_model_alloc(config)) {}
    FlashModel* m() { return model.get(); }
    uint32_t read(uint32_t offset) { return flash_model_read_register(m(), offset, now); }
    void write(uint32_t offset, uint32_t value) { flash_model_write_register(m(), offset, value, now); }
    // Read-modify-write, so STRT goes in beside the PER, BKER and page number written before it.
    // Not for NSSR, where writing a set flag back clears it.
    void set(uint32_t offset, uint32_t bits) { write(offset, read(offset) | bits); }
    // KEY1 has to come before KEY2. This opens NSCR only; the option bytes need their own pair of
    // keys through OPTKEYR.
    void unlock() {
        write(CHIP_FLASH_NSKEYR, CHIP_FLASH_KEY1);
        write(CHIP_FLASH_NSKEYR, CHIP_FLASH_KEY2);
    }
    void store(uint32_t address, uint32_t value, unsigned size = 4) {
        // The model returns how long the store held up the bus, and the clock moves on by that
        // much.
        now += flash_model_store(m(), address, value, size, now);
    }
    void store_bytes(uint32_t address, const uint8_t* bytes, size_t n) {
        // Takes four bytes a step, so n must be a multiple of 4: n = 6 would read bytes 0 to 7.
        for (size_t i = 0; i < n; i += 4) {
            uint32_t w;
            std::memcpy(&w, bytes + i, 4);
            store(address + uint32_t(i), w);
        }
    }
    // Polls in steps of 1000 ns, so the clock can end up to 999 ns past the end of the operation.
    // It never returns while the busy_stuck fault holds BSY.
    void wait_idle() {
        while (read(CHIP_FLASH_NSSR) & CHIP_FLASH_NSSR_BSY) now += 1000;
    }
    void erase(uint32_t bank, uint32_t page) {
        // Replaces the whole register, so a PG left set is dropped. The page counts from 0 within
        // its bank, while the bank is 1 or 2.
        write(CHIP_FLASH_NSCR, CHIP_FLASH_NSCR_PER | (page << CHIP_FLASH_NSCR_PNB_SHIFT) |
                                   (bank == 2 ? CHIP_FLASH_NSCR_BKER : 0));
        set(CHIP_FLASH_NSCR, CHIP_FLASH_NSCR_STRT);
        wait_idle();
        // Drops PER, since a store with PG and PER both set is refused. PG is off as well, so a
        // test that goes on to program must set it.
        write(CHIP_FLASH_NSCR, 0);
    }
    // Needs a log that is not empty, so call it only after a logged action.
    const FlashModelOp& last() { return flash_model_log(m()).back(); }
    const uint8_t* mem(uint32_t address, size_t n) { return flash_model_memory(m(), address, n); }
};

TEST(FlashModel, GeometryFollowsTheSizeWord) {
    struct Case { uint16_t word; uint32_t bytes; uint32_t per_bank; };
    // Pages are 8192 bytes, so 2048 KiB makes two banks of 128 pages and 4096 KiB two of 256. The
    // words 0 and 0xFFFF fall back to the 4096 KiB geometry, yet still read back unchanged.
    for (const Case c : {Case{2048, 2048u * 1024, 128}, Case{4096, 4096u * 1024, 256}, Case{0, 4096u * 1024, 256},
                         Case{0xFFFF, 4096u * 1024, 256}}) {
        FlashModelConfig config;
        config.flash_size_kib_word = c.word;
        Bench b(config);
        EXPECT_EQ(flash_model_size_bytes(b.m()), c.bytes) << c.word;
        EXPECT_EQ(flash_model_pages_per_bank(b.m()), c.per_bank) << c.word;
        uint16_t word;
        std::memcpy(&word, b.mem(CHIP_FLASH_SIZE_WORD_ADDRESS, 2), 2);
        EXPECT_EQ(word, c.word);
    }
}

TEST(FlashModel, KeySequenceUnlocksAndAWrongKeyLocksUntilReset) {
    Bench b;
    EXPECT_TRUE(b.read(CHIP_FLASH_NSCR) & CHIP_FLASH_NSCR_LOCK);
    b.write(CHIP_FLASH_NSCR, CHIP_FLASH_NSCR_PG);  // ignored while locked
    EXPECT_FALSE(b.read(CHIP_FLASH_NSCR) & CHIP_FLASH_NSCR_PG);
    b.unlock();
    EXPECT_FALSE(b.read(CHIP_FLASH_NSCR) & CHIP_FLASH_NSCR_LOCK);
    EXPECT_EQ(b.last().kind, FlashModelOpKind::Unlock);
    b.set(CHIP_FLASH_NSCR, CHIP_FLASH_NSCR_LOCK);
    EXPECT_EQ(b.last().kind, FlashModelOpKind::Lock);

    b.write(CHIP_FLASH_NSKEYR, CHIP_FLASH_KEY2);  // out of order
    EXPECT_EQ(b.last().kind, FlashModelOpKind::KeyError);
    b.unlock();  // now refused until the chip resets
    EXPECT_TRUE(b.read(CHIP_FLASH_NSCR) & CHIP_FLASH_NSCR_LOCK);
}

TEST(FlashModel, EraseKeepsBusyForItsDurationAndSelectsTheBank) {
    FlashModelConfig config;
    config.flash_size_kib_word = 2048;
    Bench b(config);
    // Page 0 of bank 2: 128 pages of 8192 bytes put it 1 MiB above the base. It is zeroed so that
    // erased bytes, 0xFF, can be told from untouched ones.
    std::memset(flash_model_memory(b.m(), CHIP_FLASH_BASE + 128 * 8192, 8192), 0x00, 8192);
    b.unlock();
    // The page number stays 0, so BKER alone sends the erase to bank 2.
    b.write(CHIP_FLASH_NSCR, CHIP_FLASH_NSCR_PER | CHIP_FLASH_NSCR_BKER | CHIP_FLASH_NSCR_EOPIE);
    b.set(CHIP_FLASH_NSCR, CHIP_FLASH_NSCR_STRT);
    EXPECT_TRUE(b.read(CHIP_FLASH_NSSR) & CHIP_FLASH_NSSR_BSY);
    // One nanosecond short of the 1,500,000 an erase takes: BSY must hold until then and drop on
    // the next.
    b.now += 1'499'999;
    EXPECT_TRUE(b.read(CHIP_FLASH_NSSR) & CHIP_FLASH_NSSR_BSY);
    b.now += 1;
    EXPECT_EQ(b.read(CHIP_FLASH_NSSR), CHIP_FLASH_NSSR_EOP);
    // A flag is cleared by writing a 1 to it, so EOP itself is written here.
    b.write(CHIP_FLASH_NSSR, CHIP_FLASH_NSSR_EOP);
    EXPECT_EQ(b.read(CHIP_FLASH_NSSR), 0u);

    const FlashModelOp& op = b.last();
    EXPECT_EQ(op.kind, FlashModelOpKind::PageErase);
    EXPECT_EQ(op.bank, 2u);
    EXPECT_EQ(op.page, 0u);
    EXPECT_EQ(op.address, CHIP_FLASH_BASE + 128 * 8192);
    EXPECT_EQ(op.end_ns - op.start_ns, 1'500'000u);
    const uint8_t* page = b.mem(op.address, 8192);
    EXPECT_TRUE(std::all_of(page, page + 8192, [](uint8_t x) { return x == 0xFF; }));
}

TEST(FlashModel, QuadWordIsProgrammedWhenItsFourthWordArrives) {
    Bench b;
    b.unlock();
    b.write(CHIP_FLASH_NSCR, CHIP_FLASH_NSCR_PG);
    const uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Two of the four words: WDW alone says that a unit is begun, and nothing is busy yet.
    b.store_bytes(CHIP_FLASH_BASE + 32, data, 8);
    EXPECT_EQ(b.read(CHIP_FLASH_NSSR), CHIP_FLASH_NSSR_WDW);
    b.store_bytes(CHIP_FLASH_BASE + 40, data + 8, 8);
    EXPECT_EQ(b.read(CHIP_FLASH_NSSR), CHIP_FLASH_NSSR_BSY);
    EXPECT_EQ(b.last().kind, FlashModelOpKind::QuadWordProgram);
    EXPECT_EQ(b.last().end_ns - b.last().start_ns, 118'000u);
    // The bytes are in memory as soon as programming starts; BSY runs on for the rest of its time.
    EXPECT_EQ(std::memcmp(b.mem(CHIP_FLASH_BASE + 32, 16), data, 16), 0);

    // The next store stalls the bus until the quad-word is done.
    const SimTimeNs before = b.now;
    // The clock has not moved since the fourth word, so the full 118,000 ns is still to wait.
    b.store(CHIP_FLASH_BASE + 48, 0);
    EXPECT_EQ(b.now - before, 118'000u);
}

TEST(FlashModel, RefusesWhatTheChipRefuses) {
    struct Case {
        const char* what;
        uint32_t nscr;
        uint32_t address;
        unsigned size;
        uint32_t flag;
    };
    // Each row breaks one rule and names the single error flag it must raise. The last address is
    // the first byte past 4096 KiB.
    const Case cases[] = {
        {"store without PG", 0, CHIP_FLASH_BASE, 4, CHIP_FLASH_NSSR_PGSERR},
        {"store with PG and PER", CHIP_FLASH_NSCR_PG | CHIP_FLASH_NSCR_PER, CHIP_FLASH_BASE, 4, CHIP_FLASH_NSSR_PGSERR},
        {"half-word store", CHIP_FLASH_NSCR_PG, CHIP_FLASH_BASE, 2, CHIP_FLASH_NSSR_SIZERR},
        {"misaligned word", CHIP_FLASH_NSCR_PG, CHIP_FLASH_BASE + 2, 4, CHIP_FLASH_NSSR_PGAERR},
        {"outside the flash", CHIP_FLASH_NSCR_PG, CHIP_FLASH_BASE + 4096u * 1024, 4, CHIP_FLASH_NSSR_PGAERR},
    };
    for (const Case& c : cases) {
        // A fresh bench for each row, because an error flag left set makes the next store fail
        // with PGSERR too.
        Bench b;
        b.unlock();
        b.write(CHIP_FLASH_NSCR, c.nscr);
        b.store(c.address, 0x12345678, c.size);
        EXPECT_EQ(b.read(CHIP_FLASH_NSSR) & CHIP_FLASH_NSSR_ERRORS, c.flag) << c.what;
        EXPECT_EQ(b.last().kind, FlashModelOpKind::Refused) << c.what;
        // A store that went through at the base would leave 0x78 here, the low byte of 0x12345678.
        EXPECT_EQ(*b.mem(CHIP_FLASH_BASE, 1), 0xFF) << c.what;
    }
}

TEST(FlashModel, QuadWordSplitAcrossTwoQuadWordsIsAnAlignmentError) {
    Bench b;
    b.unlock();
    b.write(CHIP_FLASH_NSCR, CHIP_FLASH_NSCR_PG);
    b.store(CHIP_FLASH_BASE + 0, 1);
    b.store(CHIP_FLASH_BASE + 4, 2);
    b.store(CHIP_FLASH_BASE + 16, 3);  // quad-word 0 is not complete
    EXPECT_EQ(b.read(CHIP_FLASH_NSSR) & CHIP_FLASH_NSSR_ERRORS, CHIP_FLASH_NSSR_PGAERR);
    // The half-filled unit is dropped along with the error, so its two words no longer wait for
    // partners.
    EXPECT_FALSE(b.read(CHIP_FLASH_NSSR) & CHIP_FLASH_NSSR_WDW);
    // Until the flag is cleared no new programming starts.
    b.store(CHIP_FLASH_BASE + 32, 1);
    EXPECT_TRUE(b.read(CHIP_FLASH_NSSR) & CHIP_FLASH_NSSR_PGSERR);
}

TEST(FlashModel, RefusesToProgramAQuadWordThatIsNotErased) {
    Bench b;
    uint8_t* flash = flash_model_memory(b.m(), CHIP_FLASH_BASE, 16);
    flash[5] = 0x7F;  // one bit already programmed
    b.unlock();
    b.write(CHIP_FLASH_NSCR, CHIP_FLASH_NSCR_PG);
    // Byte 5 lies in the second word, yet all four words are turned down: the check covers the
    // whole quad-word, and the log gives its start, not the address of byte 5.
    for (int i = 0; i < 4; ++i) b.store(CHIP_FLASH_BASE + 4 * i, 0x11111111);
    EXPECT_EQ(b.read(CHIP_FLASH_NSSR) & CHIP_FLASH_NSSR_ERRORS, CHIP_FLASH_NSSR_PROGERR);
    EXPECT_EQ(b.last().kind, FlashModelOpKind::Refused);
    EXPECT_EQ(b.last().address, CHIP_FLASH_BASE);
    EXPECT_EQ(flash[0], 0xFF);
    EXPECT_EQ(flash[5], 0x7F);

    // All zeros is accepted over programmed data, as the chip's ECC allows.
    b.write(CHIP_FLASH_NSSR, CHIP_FLASH_NSSR_ERRORS);
    for (int i = 0; i < 4; ++i) b.store(CHIP_FLASH_BASE + 4 * i, 0);
    EXPECT_EQ(b.read(CHIP_FLASH_NSSR) & CHIP_FLASH_NSSR_ERRORS, 0u);
    EXPECT_EQ(flash[5], 0x00);
}

TEST(FlashModel, BurstTakes128AlignedBytes) {
    Bench b;
    b.unlock();
    b.write(CHIP_FLASH_NSCR, CHIP_FLASH_NSCR_PG | CHIP_FLASH_NSCR_BWR);
    uint8_t data[128];
    for (int i = 0; i < 128; ++i) data[i] = uint8_t(i);
    // 124 bytes are 31 of the burst's 32 words, so WDW is still set; the last word starts the
    // programming.
    b.store_bytes(CHIP_FLASH_BASE + 256, data, 124);
    EXPECT_EQ(b.read(CHIP_FLASH_NSSR), CHIP_FLASH_NSSR_WDW);
    b.store_bytes(CHIP_FLASH_BASE + 256 + 124, data + 124, 4);
    EXPECT_EQ(b.last().kind, FlashModelOpKind::BurstProgram);
    EXPECT_EQ(b.last().address, CHIP_FLASH_BASE + 256);
    EXPECT_EQ(std::memcmp(b.mem(CHIP_FLASH_BASE + 256, 128), data, 128), 0);
}

TEST(FlashModel, ClearingPgWithHalfAQuadWordAbandonsIt) {
    Bench b;
    b.unlock();
    b.write(CHIP_FLASH_NSCR, CHIP_FLASH_NSCR_PG);
    b.store(CHIP_FLASH_BASE, 0);
    b.write(CHIP_FLASH_NSCR, 0);
    // An exact compare: PGSERR is up, and WDW has gone with the dropped word.
    EXPECT_EQ(b.read(CHIP_FLASH_NSSR), CHIP_FLASH_NSSR_PGSERR);
    EXPECT_EQ(*b.mem(CHIP_FLASH_BASE, 1), 0xFF);
}

TEST(FlashModel, OtpProgramsOnceAndIsNeverErased) {
    FlashModelConfig config;
    // These bytes make the first OTP quad-word count as programmed; the one at offset 0x80 is
    // still blank.
    config.otp = {0xA5, 0x5A};
    Bench b(config);
    EXPECT_EQ(b.mem(CHIP_FLASH_OTP_BASE, 2)[0], 0xA5);
    b.unlock();
    b.write(CHIP_FLASH_NSCR, CHIP_FLASH_NSCR_PG);
    for (int i = 0; i < 4; ++i) b.store(CHIP_FLASH_OTP_BASE + 0x80 + 4 * i, 0x01020304);
    b.wait_idle();
    // Words are stored low byte first, so 0x01020304 puts 0x04 at the lowest address.
    EXPECT_EQ(b.mem(CHIP_FLASH_OTP_BASE + 0x80, 1)[0], 0x04);
    for (int i = 0; i < 4; ++i) b.store(CHIP_FLASH_OTP_BASE + 4 * i, 0x01020304);
    EXPECT_TRUE(b.read(CHIP_FLASH_NSSR) & CHIP_FLASH_NSSR_PROGERR);
}

TEST(FlashModel, OptionBytesProgramAndReloadAsAReset) {
    int resets = 0;
    FlashModelConfig config;
    config.option_register = kFlashModelFactoryOptionRegister;
    // The counter arrives through the context pointer, so resets must outlive both benches, which
    // share this config.
    config.on_reset = [](void* c) { ++*static_cast<int*>(c); };
    config.on_reset_context = &resets;
    Bench b(config);
    ASSERT_TRUE(b.read(CHIP_FLASH_OPTR) & CHIP_FLASH_OPTR_PA15_PUPEN);

    b.write(CHIP_FLASH_OPTKEYR, CHIP_FLASH_OPTKEY1);  // NSCR still locked
    EXPECT_EQ(b.last().kind, FlashModelOpKind::KeyError);

    // A second bench, because the first has a key error behind it. NSCR is unlocked before the
    // option keys, the order they need.
    Bench ok(config);
    ok.unlock();
    ok.write(CHIP_FLASH_OPTKEYR, CHIP_FLASH_OPTKEY1);
    ok.write(CHIP_FLASH_OPTKEYR, CHIP_FLASH_OPTKEY2);
    EXPECT_EQ(ok.last().kind, FlashModelOpKind::OptionUnlock);
    const uint32_t cleared = ok.read(CHIP_FLASH_OPTR) & ~CHIP_FLASH_OPTR_PA15_PUPEN;
    // OPTR takes the new value before OPTSTRT programs it, and OBL_LAUNCH waits until that is
    // done.
    ok.write(CHIP_FLASH_OPTR, cleared);
    ok.set(CHIP_FLASH_NSCR, CHIP_FLASH_NSCR_OPTSTRT);
    EXPECT_EQ(ok.last().kind, FlashModelOpKind::OptionProgram);
    ok.wait_idle();
    ok.set(CHIP_FLASH_NSCR, CHIP_FLASH_NSCR_OBL_LAUNCH);
    EXPECT_EQ(ok.last().kind, FlashModelOpKind::OptionReload);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(ok.read(CHIP_FLASH_OPTR), cleared);
    // The reset brings both locks back and clears the other bits, so a driver has to unlock again
    // after it.
    EXPECT_EQ(ok.read(CHIP_FLASH_NSCR), CHIP_FLASH_NSCR_LOCK | CHIP_FLASH_NSCR_OPTLOCK);
}

// Option actions need the option bytes unlocked; under OPTLOCK the chip
// does not take them, so a driver that skips the option keys must not pass.
TEST(FlashModel, OptionActionsUnderOptlockAreIgnored) {
    int resets = 0;
    FlashModelConfig config;
    config.option_register = kFlashModelFactoryOptionRegister;
    config.on_reset = [](void* c) { ++*static_cast<int*>(c); };
    config.on_reset_context = &resets;
    const uint32_t factory = config.option_register;
    struct Case {
        const char* what;
        uint32_t offset, value;
    } cases[] = {
        {"OBL_LAUNCH", CHIP_FLASH_NSCR, CHIP_FLASH_NSCR_OBL_LAUNCH},
        {"OPTSTRT", CHIP_FLASH_NSCR, CHIP_FLASH_NSCR_OPTSTRT},
        {"OPTR write", CHIP_FLASH_OPTR, factory & ~CHIP_FLASH_OPTR_PA15_PUPEN},
    };
    for (const Case& c : cases) {
        Bench b(config);
        b.unlock();  // NSCR only: OPTLOCK stays set
        b.write(c.offset, c.value);
        b.wait_idle();
        EXPECT_EQ(b.last().kind, FlashModelOpKind::Ignored) << c.what;
        // Ignored is quieter than Refused: it leaves a log entry but no error flag.
        EXPECT_EQ(b.read(CHIP_FLASH_NSSR), 0u) << c.what;
        EXPECT_EQ(b.read(CHIP_FLASH_OPTR), factory) << c.what;
        EXPECT_FALSE(b.read(CHIP_FLASH_NSCR) & CHIP_FLASH_NSCR_LOCK) << c.what << ": no reset happened";
        for (const FlashModelOp& op : flash_model_log(b.m()))
            EXPECT_TRUE(op.kind != FlashModelOpKind::OptionProgram && op.kind != FlashModelOpKind::OptionReload) << c.what;
    }
    EXPECT_EQ(resets, 0);
}

// PG set before LOCK stays set, but a locked controller programs nothing;
// a unit half written when LOCK comes is abandoned.
TEST(FlashModel, NothingIsProgrammedWhileLocked) {
    // With 0, all four words come after the lock. With 2, the lock meets a half-filled unit and
    // the other two words arrive at offsets 8 and 12.
    for (int before_lock : {0, 2}) {
        SCOPED_TRACE(before_lock);
        Bench b;
        b.unlock();
        b.write(CHIP_FLASH_NSCR, CHIP_FLASH_NSCR_PG);
        for (int i = 0; i < before_lock; ++i) b.store(CHIP_FLASH_BASE + 4 * i, 0);
        b.set(CHIP_FLASH_NSCR, CHIP_FLASH_NSCR_LOCK);
        ASSERT_TRUE(b.read(CHIP_FLASH_NSCR) & CHIP_FLASH_NSCR_PG);
        // Zeros are stored, so a programmed byte would stand out as 0x00 among the 0xFF checked
        // below.
        for (int i = before_lock; i < 4; ++i) b.store(CHIP_FLASH_BASE + 4 * i, 0);
        b.wait_idle();
        EXPECT_TRUE(b.read(CHIP_FLASH_NSSR) & CHIP_FLASH_NSSR_PGSERR);
        EXPECT_FALSE(b.read(CHIP_FLASH_NSSR) & CHIP_FLASH_NSSR_WDW);
        const uint8_t* q = b.mem(CHIP_FLASH_BASE, 16);
        EXPECT_TRUE(std::all_of(q, q + 16, [](uint8_t x) { return x == 0xFF; }));
        for (const FlashModelOp& op : flash_model_log(b.m())) EXPECT_NE(op.kind, FlashModelOpKind::QuadWordProgram);
    }
}

// The words of a unit arrive in address order, each once, as the bus
// writes them; any other order is a sequence error and programs nothing.
TEST(FlashModel, WordsOfAUnitOutOfOrderOrTwiceAreRefused) {
    struct Case {
        const char* what;
        uint32_t nscr;
        std::vector<int> words;
    } cases[] = {
        {"second word first", CHIP_FLASH_NSCR_PG, {1, 0, 2, 3}},
        {"last two swapped", CHIP_FLASH_NSCR_PG, {0, 1, 3, 2}},
        {"first word twice", CHIP_FLASH_NSCR_PG, {0, 0, 1, 2, 3}},
        {"burst word skipped", CHIP_FLASH_NSCR_PG | CHIP_FLASH_NSCR_BWR, {0, 1, 3}},
    };
    for (const Case& c : cases) {
        Bench b;
        b.unlock();
        b.write(CHIP_FLASH_NSCR, c.nscr);
        // The words share one value, so the order alone is at fault. Storing goes on after the
        // mistake: in 0, 0, 1, 2, 3 the second 0 spoils the unit, and 1, 2, 3 must neither
        // complete it nor raise another flag.
        for (int w : c.words) b.store(CHIP_FLASH_BASE + 4 * w, 0x01020304);
        EXPECT_EQ(b.read(CHIP_FLASH_NSSR) & CHIP_FLASH_NSSR_ERRORS, CHIP_FLASH_NSSR_PGSERR) << c.what;
        EXPECT_FALSE(b.read(CHIP_FLASH_NSSR) & CHIP_FLASH_NSSR_WDW) << c.what;
        EXPECT_EQ(*b.mem(CHIP_FLASH_BASE, 1), 0xFF) << c.what;
        for (const FlashModelOp& op : flash_model_log(b.m()))
            EXPECT_TRUE(op.kind != FlashModelOpKind::QuadWordProgram && op.kind != FlashModelOpKind::BurstProgram) << c.what;
    }
}

TEST(FlashModel, StuckBusyNeverCompletes) {
    Bench b;
    b.unlock();
    FlashModelFaults faults;
    faults.busy_stuck = true;
    flash_model_set_faults(b.m(), faults);
    // 3 s is 2,000 times a page erase of 1.5 ms, and no operation was even started: the fault
    // alone holds BSY.
    b.now += 3'000'000'000;
    EXPECT_TRUE(b.read(CHIP_FLASH_NSSR) & CHIP_FLASH_NSSR_BSY);
    // Plain register writes, because erase() would wait for BSY to clear.
    b.write(CHIP_FLASH_NSCR, CHIP_FLASH_NSCR_PER);
    b.set(CHIP_FLASH_NSCR, CHIP_FLASH_NSCR_STRT);
    EXPECT_EQ(b.last().kind, FlashModelOpKind::Refused);
    flash_model_set_faults(b.m(), {});
    EXPECT_FALSE(b.read(CHIP_FLASH_NSSR) & CHIP_FLASH_NSSR_BSY);
}

TEST(FlashModel, TimingIsASetting) {
    FlashModelConfig config;
    config.timing.page_erase_ns = 2'000'000;
    config.timing.quad_word_program_ns = 50'000;
    Bench b(config);
    b.unlock();
    // The stores below go to this same page, 3 * 8192 = 24576 bytes above the base.
    b.erase(1, 3);
    EXPECT_EQ(b.last().end_ns - b.last().start_ns, 2'000'000u);
    b.write(CHIP_FLASH_NSCR, CHIP_FLASH_NSCR_PG);
    for (int i = 0; i < 4; ++i) b.store(CHIP_FLASH_BASE + 3 * 8192 + 4 * i, 0);
    EXPECT_EQ(b.last().end_ns - b.last().start_ns, 50'000u);
}

// A cut at operation n leaves that operation's marks (drawn from the seed),
// calls back once and leaves the chip deaf; the same seed leaves the same marks.
struct CutBench : Bench {
    // Set to 0 only after the Bench part is built, so the model must not call back while it is
    // being allocated.
    int cuts = 0;
    // Static because it runs before the base exists; self is stored here, not used. The model
    // calls back with that address, so a CutBench must stay where it was built.
    static FlashModelConfig config(uint32_t at, uint64_t seed, CutBench* self) {
        FlashModelConfig c;
        c.faults.power_cut_at_operation = at;
        c.faults.power_cut_seed = seed;
        c.on_power_cut = [](void* context) { ++static_cast<CutBench*>(context)->cuts; };
        c.on_power_cut_context = self;
        return c;
    }
    CutBench(uint32_t at, uint64_t seed) : Bench(config(at, seed, this)) {}
    // A copy, so the bytes can be compared after the bench and its model are gone.
    std::vector<uint8_t> copy(uint32_t address, size_t n) { return {mem(address, n), mem(address, n) + n}; }
};

TEST(FlashModel, ACutDuringAnEraseLeavesThePagePartlyErased) {
    std::vector<std::vector<uint8_t>> pages;
    // Seed 1 runs twice: the first and third pages must match, and the second must differ from the
    // first.
    for (uint64_t seed : {1, 2, 1}) {
        // Keys and NSCR settings do not count as operations: the erase of page 0 is the first, and
        // that of page 1 the second, which is cut.
        CutBench b(2, seed);
        // One page is erased before the cut, one is torn by it, and one shows that nothing happens
        // afterwards. 0x5A differs from both an erased 0xFF and a programmed 0x00.
        std::memset(flash_model_memory(b.m(), CHIP_FLASH_BASE, 3 * 8192), 0x5A, 3 * 8192);
        b.unlock();
        b.erase(1, 0);
        EXPECT_EQ(b.cuts, 0);
        // This returns despite the cut, since NSSR then reads 0 and so not busy.
        b.erase(1, 1);
        EXPECT_EQ(b.cuts, 1);
        EXPECT_FALSE(flash_model_has_power(b.m()));
        EXPECT_EQ(flash_model_operations_since_faults(b.m()), 2u);
        const std::vector<uint8_t> page = b.copy(CHIP_FLASH_BASE + 8192, 8192);
        size_t erased = 0, kept = 0;
        // The page has 8192 / 16 = 512 quad-words; the cut falls between them, not inside one.
        for (size_t q = 0; q < page.size(); q += 16) {
            const bool all_ff = std::all_of(&page[q], &page[q] + 16, [](uint8_t x) { return x == 0xFF; });
            const bool all_old = std::all_of(&page[q], &page[q] + 16, [](uint8_t x) { return x == 0x5A; });
            ASSERT_TRUE(all_ff || all_old) << "quad-word " << q / 16 << " is neither erased nor as it was";
            erased += all_ff;
            kept += all_old;
        }
        // Both kinds must occur, or the page would look fully erased or never touched.
        EXPECT_GT(erased, 0u);
        EXPECT_GT(kept, 0u);
        pages.push_back(page);
        // Deaf from now on: no erase, no program, no flags.
        b.erase(1, 2);
        b.write(CHIP_FLASH_NSCR, CHIP_FLASH_NSCR_PG);
        b.store(CHIP_FLASH_BASE + 2 * 8192, 0);
        EXPECT_EQ(*b.mem(CHIP_FLASH_BASE + 2 * 8192, 1), 0x5A);
        EXPECT_EQ(b.read(CHIP_FLASH_NSSR), 0u);
        EXPECT_EQ(b.cuts, 1);
    }
    EXPECT_NE(pages[0], pages[1]);
    EXPECT_EQ(pages[0], pages[2]);
}

TEST(FlashModel, ACutDuringAProgramLeavesSomeOfItsBitsProgrammed) {
    uint8_t data[128];
    // The low byte of i * 37 differs for all 128 values of i, so no two quad-words are alike. For
    // i = 1, 37 is 0x25 and the byte is 0x0F ^ 0x25 = 0x2A.
    for (int i = 0; i < 128; ++i) data[i] = uint8_t(0x0F ^ (i * 37));
    struct Case { bool burst; };
    for (const Case c : {Case{false}, Case{true}}) {
        for (uint64_t seed = 1; seed <= 8; ++seed) {
            CutBench b(2, seed);
            b.unlock();
            b.write(CHIP_FLASH_NSCR, CHIP_FLASH_NSCR_PG | (c.burst ? CHIP_FLASH_NSCR_BWR : 0));
            const uint32_t unit = c.burst ? 128 : 16;
            b.store_bytes(CHIP_FLASH_BASE, data, unit);
            // The first store here stalls until the unit before it is done; the last one starts
            // operation 2, which is cut.
            b.store_bytes(CHIP_FLASH_BASE + unit, data, unit);
            ASSERT_EQ(b.cuts, 1);
            EXPECT_EQ(std::memcmp(b.mem(CHIP_FLASH_BASE, unit), data, unit), 0) << "the unit before the cut";
            const std::vector<uint8_t> torn = b.copy(CHIP_FLASH_BASE + unit, unit);
            size_t mixed = 0;
            // A quad-word may be finished, untouched or in between, and exactly one in the unit
            // must be in between. A burst has eight to look at, a single quad-word just itself.
            for (size_t q = 0; q < unit; q += 16) {
                const bool done = std::memcmp(&torn[q], data + q, 16) == 0;
                const bool untouched = std::all_of(&torn[q], &torn[q] + 16, [](uint8_t x) { return x == 0xFF; });
                // Programming only turns ones into zeros, so a bit set in the data must still be
                // set. For data 0x2A a torn 0x6A passes, since 0x6A & 0x2A is 0x2A, while 0x22
                // fails.
                for (size_t i = q; i < q + 16; ++i)
                    ASSERT_EQ(torn[i] & data[i], data[i]) << "a bit the data keeps set was cleared";
                mixed += !done && !untouched;
            }
            EXPECT_EQ(mixed, 1u) << "one quad-word is torn, the burst " << c.burst << " seed " << seed;
        }
    }
}

}  // namespace
