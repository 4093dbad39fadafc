/*
 * Runs the flash driver against a modelled chip and judges it by the chip's operation log, its
 * memory and the way the device run ended. The fixture builds a model, attaches it to the register
 * layer and offers helpers that run a body as a device thread, expecting either a normal halt or a
 * restart with a given crash message. A test calls make() first, since the helpers read the
 * current model, and may call it again for each case to get a new chip and an empty log. The
 * checks cover geometry, erase, programming, misuse, time-outs and the start-up option change.
 */
#include "yora_hal_flash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "chip_flash.h"
#include "chip_flash_host.h"
#include "device_run.h"
#include "flash_model.h"
#include "sim_kernel.h"

namespace {

constexpr uint32_t kBase = 0x08000000;
constexpr uint32_t kPage = 8192;

// The i >> 8 term keeps 256-byte stretches from repeating, so data written at the wrong offset
// shows up. With seed 1, byte 0 is 1, while byte 256 is 1 + 768 + 1 = 770, which wraps to 2.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    for(size_t i = 0; i < size; ++i) data[i] = uint8_t(seed + 3 * i + (i >> 8));
    return data;
}

class YoraHalFlash : public ::testing::Test {
protected:
    void TearDown() override {
        // Detached before it is freed, so the register layer is not left pointing at a dead model.
        chip_flash_host_attach(nullptr);
        if(model) flash_model_free(model);
    }

    // A fresh chip; the one before goes.
    // The chip as shipped (PA15's pull-up on), which the start-up step mends.
    static FlashModelConfig factory() {
        FlashModelConfig config;
        config.option_register = kFlashModelFactoryOptionRegister;
        return config;
    }

    // Takes the configuration by value and overwrites its size word and reset hook, so a test that
    // needs another hook has to build its model itself. The hook only counts: after a reset the
    // driver simply runs on. The resets counter belongs to the fixture and is not set back here.
    void make(uint16_t size_word = 4096, FlashModelConfig config = factory()) {
        chip_flash_host_attach(nullptr);
        if(model) flash_model_free(model);
        config.flash_size_kib_word = size_word;
        config.on_reset = [](void* c) { ++*static_cast<int*>(c); };
        config.on_reset_context = &resets;
        model = flash_model_alloc(config);
        chip_flash_host_attach(model);
    }

    std::vector<FlashModelOpKind> kinds() const {
        std::vector<FlashModelOpKind> out;
        for(const FlashModelOp& op : flash_model_log(model)) out.push_back(op.kind);
        return out;
    }
    size_t count(FlashModelOpKind kind) const {
        const auto k = kinds();
        return size_t(std::count(k.begin(), k.end(), kind));
    }
    // The pointer leads into the model's own memory, so it shows the state at the time of reading
    // and is good only until the next make().
    const uint8_t* flash(uint32_t page, size_t length) {
        return flash_model_memory(model, kBase + page * kPage, length);
    }
    bool locked() { return chip_flash_reg_read(CHIP_FLASH_NSCR) & CHIP_FLASH_NSCR_LOCK; }

    // A run that ends in a reset: a crash report, the option-byte reload.
    const DeviceRunOptions restarts = [] {
        DeviceRunOptions o;
        o.expect = SimKernelEndRestarted;
        return o;
    }();

    // A body that must finish normally.
    void run(const std::function<void()>& body) {
        const DeviceRun r = device_run(body);
        EXPECT_EQ(r.end, SimKernelEndHalted) << r.crash();
    }
    // A body that must stop the device with this crash message, having
    // changed no flash.
    void expect_crash(const char* what, const std::function<void()>& body, const std::string& message) {
        // The log is emptied first so that the counts below cover this body alone; they prove that
        // the driver refused before it touched any page. Unlock entries are left out of the sum
        // because a body may unlock before it fails.
        flash_model_clear_log(model);
        const DeviceRun r = device_run(body, restarts);
        EXPECT_EQ(r.end, SimKernelEndRestarted) << what;
        EXPECT_EQ(r.crash(), "[CRASH][Tester] " + message) << what;
        EXPECT_EQ(count(FlashModelOpKind::PageErase) + count(FlashModelOpKind::BurstProgram) +
                      count(FlashModelOpKind::QuadWordProgram),
                  0u)
            << what;
    }

    FlashModel* model = nullptr;
    int resets = 0;
};

// A size word of 2048 KiB gives 2 MiB / 8192 = 256 pages. The words 0 and 0xFFFF give no usable
// size, and the driver then takes 4 MiB with 512 pages. The end address is exclusive: the last
// byte before it still has a page number, the address itself gives -1.
TEST_F(YoraHalFlash, GeometryFollowsTheFlashSizeWord) {
    struct Case {
        uint16_t word;
        uint32_t size;
        uint16_t pages;
    };
    for(const Case c : {Case{2048, 2048u << 10, 256}, Case{4096, 4096u << 10, 512}, Case{0xFFFF, 4096u << 10, 512},
                        Case{0, 4096u << 10, 512}}) {
        make(c.word);
        EXPECT_EQ(yora_hal_flash_get_base(), kBase);
        EXPECT_EQ(yora_hal_flash_get_page_size(), kPage);
        EXPECT_EQ(reinterpret_cast<size_t>(yora_hal_flash_get_free_end_address()), kBase + c.size) << c.word;
        EXPECT_EQ(yora_hal_flash_get_page_count(), c.pages) << c.word;
        EXPECT_EQ(yora_hal_flash_get_page_number(kBase - 1), -1);
        EXPECT_EQ(yora_hal_flash_get_page_number(kBase), 0);
        EXPECT_EQ(yora_hal_flash_get_page_number(kBase + kPage - 1), 0);
        EXPECT_EQ(yora_hal_flash_get_page_number(kBase + kPage), 1);
        EXPECT_EQ(yora_hal_flash_get_page_number(kBase + c.size - 1), c.pages - 1) << c.word;
        EXPECT_EQ(yora_hal_flash_get_page_number(kBase + c.size), -1) << c.word;
    }
}

// The four blocks lie 0x80 bytes apart. Block values 0 and 5 are just outside the valid ones on
// either side and must crash rather than yield an address.
TEST_F(YoraHalFlash, OtpBlockAddresses) {
    make();
    EXPECT_EQ(yora_hal_flash_otp_get_block_address(YoraHalOtpBlockOtp1), 0x0BFA0000u);
    EXPECT_EQ(yora_hal_flash_otp_get_block_address(YoraHalOtpBlockOtp2), 0x0BFA0080u);
    EXPECT_EQ(yora_hal_flash_otp_get_block_address(YoraHalOtpBlockOtp3), 0x0BFA0100u);
    EXPECT_EQ(yora_hal_flash_otp_get_block_address(YoraHalOtpBlockOtp4), 0x0BFA0180u);
    for(int block : {0, 5})
        expect_crash("block", [block] { yora_hal_flash_otp_get_block_address(YoraHalFlashOtpBlock(block)); },
                     "Fatal Error");
}

// The part has two equal banks, so the split moves with the size: page 128 is the first of bank 2
// on a 2 MiB part, while on a 4 MiB part bank 2 starts at 256 and page 300 becomes 300 - 256 = 44.
TEST_F(YoraHalFlash, EraseSelectsBankAndPageWithinIt) {
    struct Case {
        uint16_t size_word;
        uint16_t page;
        uint32_t bank;
        uint32_t page_in_bank;
    };
    for(const Case c : {Case{2048, 0, 1, 0}, Case{2048, 127, 1, 127}, Case{2048, 128, 2, 0}, Case{2048, 255, 2, 127},
                        Case{4096, 255, 1, 255}, Case{4096, 300, 2, 44}, Case{4096, 511, 2, 255}}) {
        make(c.size_word);
        // Filled with a value other than 0xFF, as an untouched page could otherwise pass for an
        // erased one.
        std::memset(flash_model_memory(model, kBase + c.page * kPage, kPage), 0x5A, kPage);
        run([&] { yora_hal_flash_erase(c.page); });
        EXPECT_EQ(kinds(), (std::vector<FlashModelOpKind>{FlashModelOpKind::Unlock, FlashModelOpKind::PageErase,
                                                          FlashModelOpKind::Lock}))
            << c.page;
        // Entry 1 is the erase, between the unlock at 0 and the lock at 2.
        const FlashModelOp& erase = flash_model_log(model)[1];
        EXPECT_EQ(erase.bank, c.bank) << c.page;
        EXPECT_EQ(erase.page, c.page_in_bank) << c.page;
        EXPECT_EQ(erase.address, kBase + c.page * kPage) << c.page;
        EXPECT_EQ(flash(c.page, 1)[0], 0xFF);
        // The driver waited for the erase to end before it locked.
        EXPECT_GE(flash_model_log(model)[2].start_ns, erase.end_ns);
        EXPECT_TRUE(locked());
    }
}

TEST_F(YoraHalFlash, MisuseIsFatal) {
    // Static, so the lambdas below can use it without capturing it. It is one byte longer than a
    // page, which gives the length 8193 case a source of full size.
    static const std::vector<uint8_t> data = pattern(kPage + 1, 1);
    struct Case {
        const char* what;
        uint16_t size_word;
        std::function<void()> body;
    };
    const Case cases[] = {
        {"erase past a 2 MiB part", 2048, [] { yora_hal_flash_erase(256); }},
        {"program past a 2 MiB part", 2048, [] { yora_hal_flash_program_page(256, data.data(), 16); }},
        {"erase past a 4 MiB part", 4096, [] { yora_hal_flash_erase(512); }},
        {"length 0", 4096, [] { yora_hal_flash_program_page(0, data.data(), 0); }},
        {"length 8193", 4096, [] { yora_hal_flash_program_page(0, data.data(), kPage + 1); }},
        {"no data", 4096, [] { yora_hal_flash_program_page(0, nullptr, 16); }},
        {"unlock twice", 4096, [] {
             yora_hal_flash_unlock();
             yora_hal_flash_unlock();
         }},
        {"option unlock while locked", 4096, [] { yora_hal_flash_ob_unlock(); }},
    };
    for(const Case& c : cases) {
        // Every case gets a new chip, so a lock left open by one, as in the double unlock, cannot
        // affect the next.
        make(c.size_word);
        expect_crash(c.what, c.body, "yora_check failed");
    }
}

// A burst writes 128 bytes and a quad-word 16. Length 200 is one burst plus 72 bytes, which need 5
// quad-words with the last half filled; 8191 is 63 bursts plus 127 bytes, which need 8. A part
// quad-word must be padded with 0xFF to leave the bytes behind the data erased.
TEST_F(YoraHalFlash, ProgramsBurstsThenQuadWordsForTheTail) {
    struct Case {
        uint16_t length;
        size_t bursts;
        size_t quad_words;
    };
    for(const Case c : {Case{200, 1, 5}, Case{8192, 64, 0}, Case{1, 0, 1}, Case{16, 0, 1}, Case{127, 0, 8},
                        Case{128, 1, 0}, Case{8191, 63, 8}}) {
        make();
        const uint16_t page = 300;
        std::memset(flash_model_memory(model, kBase + page * kPage, kPage), 0x00, kPage);  // old firmware
        const std::vector<uint8_t> data = pattern(c.length, uint8_t(c.length));
        run([&] { yora_hal_flash_program_page(page, data.data(), c.length); });

        EXPECT_EQ(count(FlashModelOpKind::PageErase), 1u) << c.length;
        EXPECT_EQ(count(FlashModelOpKind::BurstProgram), c.bursts) << c.length;
        EXPECT_EQ(count(FlashModelOpKind::QuadWordProgram), c.quad_words) << c.length;
        EXPECT_EQ(count(FlashModelOpKind::Refused), 0u) << c.length;
        // A memcmp over c.length bytes only; what lies behind the data is checked separately
        // below.
        EXPECT_EQ(0, std::memcmp(flash(page, c.length), data.data(), c.length)) << c.length;
        // The rest of the page, the tail of the last quad-word included, stays erased.
        const uint8_t* rest = flash(page, kPage) + c.length;
        // At length 8192 the range is empty and the check holds trivially.
        EXPECT_TRUE(std::all_of(rest, flash(page, kPage) + kPage, [](uint8_t b) { return b == 0xFF; })) << c.length;
        EXPECT_TRUE(locked());
        // One invalidation per call, whatever the number of writes; without it the instruction
        // cache could go on serving the page's old content.
        EXPECT_EQ(chip_flash_host_icache_invalidations(), 1u);
    }
}

TEST_F(YoraHalFlash, ProgrammingOrderAgainstTheOperationLog) {
    make();
    const std::vector<uint8_t> data = pattern(200, 7);
    run([&] { yora_hal_flash_program_page(2, data.data(), 200); });
    using K = FlashModelOpKind;
    // The erase inside program_page locks the flash when it is done, so the driver has to unlock a
    // second time before it writes.
    EXPECT_EQ(kinds(), (std::vector<K>{K::Unlock, K::PageErase, K::Lock, K::Unlock, K::BurstProgram, K::QuadWordProgram,
                                       K::QuadWordProgram, K::QuadWordProgram, K::QuadWordProgram, K::QuadWordProgram,
                                       K::Lock}));
    const auto& log = flash_model_log(model);
    EXPECT_EQ(log[4].address, kBase + 2 * kPage);
    // Entry 9 is the fifth quad-word: 128 bytes of burst plus 4 * 16 bytes of earlier quad-words
    // put it at offset 192.
    EXPECT_EQ(log[9].address, kBase + 2 * kPage + 192);
    // Every operation started after the one before it ended.
    for(size_t i = 2; i < log.size(); ++i) EXPECT_GE(log[i].start_ns, log[i - 1].end_ns) << i;
    // The last quad-word: 8 data bytes, then 8 bytes left erased.
    const uint8_t* last = flash(2, 208) + 192;
    EXPECT_EQ(0, std::memcmp(last, data.data() + 192, 8));
    EXPECT_TRUE(std::all_of(last + 8, last + 16, [](uint8_t b) { return b == 0xFF; }));
}

// The operation number picks the step that hangs. For a 200-byte program, 1 is the erase, 2 the
// burst and 3 the first quad-word; for the start-up step, 1 is the option programming. Unlocking
// is not counted. With 0 the flag is set before the driver starts, so the wait ahead of the first
// operation runs out. The message tells which wait gave up.
TEST_F(YoraHalFlash, StuckBusyFlagTimesOutWithTheStepsMessage) {
    // Each poll costs 10 us so a 1 s limit is reached in 100 000 polls.
    chip_flash_host_set_access_ns(10'000);
    static const std::vector<uint8_t> data = pattern(200, 1);
    struct Case {
        uint32_t stuck_from_operation;  // 0: stuck from the start
        void (*body)();
        const char* message;
    };
    const Case cases[] = {
        {0, [] { yora_hal_flash_erase(3); }, "BSY timeout: Erase pre-op"},
        {0, [] { yora_hal_flash_program_page(3, data.data(), 16); }, "BSY timeout: Erase pre-op"},
        {1, [] { yora_hal_flash_erase(3); }, "erase timeout"},
        {2, [] { yora_hal_flash_program_page(3, data.data(), 200); }, "BSY clear timeout: Burst write"},
        {3, [] { yora_hal_flash_program_page(3, data.data(), 200); }, "BSY clear timeout: QW write"},
        {0, [] { yora_hal_flash_init(); }, "BSY timeout"},
        {1, [] { yora_hal_flash_init(); }, "BSY timeout: programming option bytes"},
    };
    for(const Case& c : cases) {
        make();
        FlashModelFaults faults;
        // Number 0 is turned into its own switch, since it means stuck from the outset and not
        // from some operation on.
        faults.busy_stuck = c.stuck_from_operation == 0;
        faults.busy_stuck_from_operation = c.stuck_from_operation;
        flash_model_set_faults(model, faults);
        const DeviceRun r = device_run(c.body, restarts);
        EXPECT_EQ(r.end, SimKernelEndRestarted) << c.message;
        EXPECT_EQ(r.crash(), std::string("[CRASH][Tester] ") + c.message);
    }
    // The access cost lives outside the fixture and would slow later tests. The checks above are
    // EXPECTs, which do not leave the function, so this line is reached even when one fails.
    chip_flash_host_set_access_ns(100);
}

// The chip restarts at the reload: the first boot ends there, the next finds
// the bit clear and runs on.
TEST_F(YoraHalFlash, StartupClearsThePa15PullUpOnceThroughAnOptionReload) {
    FlashModelConfig config = factory();
    make(4096, config);
    // make() always installs the counting hook, so the model is built once more with a hook that
    // restarts the device, as the reload does on the chip.
    flash_model_free(model);
    config.on_reset = chip_flash_host_restart_device;
    model = flash_model_alloc(config);
    chip_flash_host_attach(model);
    // Without the bit set at the start, the driver would have nothing to clear and the rest would
    // prove nothing.
    ASSERT_TRUE(chip_flash_reg_read(CHIP_FLASH_OPTR) & CHIP_FLASH_OPTR_PA15_PUPEN);

    bool returned = false;
    const DeviceRun first = device_run(
        [&] {
            yora_hal_flash_init();
            returned = true;
        },
        restarts);
    EXPECT_EQ(first.end, SimKernelEndRestarted);
    EXPECT_STREQ(sim_kernel_end_message(), "option bytes reloaded");
    // Still false because the reload ended the run inside yora_hal_flash_init().
    EXPECT_FALSE(returned);
    using K = FlashModelOpKind;
    EXPECT_EQ(kinds(), (std::vector<K>{K::Unlock, K::OptionUnlock, K::OptionProgram, K::OptionReload}));
    EXPECT_FALSE(chip_flash_reg_read(CHIP_FLASH_OPTR) & CHIP_FLASH_OPTR_PA15_PUPEN);
    // The log holds no Lock entry, yet the flash is locked: the reset did it, not the driver.
    EXPECT_TRUE(locked());

    flash_model_clear_log(model);
    run([&] {
        yora_hal_flash_init();
        returned = true;
    });
    EXPECT_TRUE(returned);
    // Not even an unlock: with the bit already clear, the second boot leaves the controller alone,
    // which keeps the device from reloading on every start.
    EXPECT_TRUE(flash_model_log(model).empty());
}

// A chip that does not restart at the reload (the model without a reset
// hook) lets the driver run on and check the bit itself.
TEST_F(YoraHalFlash, StartupChecksTheBitWhenTheChipRunsOn) {
    make();
    run([&] { yora_hal_flash_init(); });
    // The reload did happen, once, but the hook only counted it, so yora_hal_flash_init() had to
    // return by itself with the bit clear.
    EXPECT_EQ(resets, 1);
    EXPECT_FALSE(chip_flash_reg_read(CHIP_FLASH_OPTR) & CHIP_FLASH_OPTR_PA15_PUPEN);
}

}  // namespace
