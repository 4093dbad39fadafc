// The I2C bus service on the controller model: chunking, repeated start,
// NACK, a held bus and the time the wire takes.
#include <gtest/gtest.h>

#include <vector>

#include "chip_i2c.h"
#include "chip_i2c_host.h"
#include "device_run.h"
#include "sim_device.h"
#include "yora_hal_i2c.h"

namespace {

// A 512-byte memory behind a one-byte address pointer, with a NACK switch
// and a way to hold SDA.
class MemoryTarget final : public I2cTarget {
public:
    // The address byte reaches only the first 256 bytes; the rest is reached by the pointer moving
    // on during a transfer, and it wraps at 512.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(512);
    size_t pointer = 0;
    bool expect_pointer = false;
    bool nack_address = false;
    bool hold = false;
    uint32_t starts = 0, stops = 0;

    // A write start marks the next byte as the address. A read start leaves the pointer alone,
    // which is what lets a register read set it first and then fetch from there after a repeated
    // start. Returning false is the NACK, and such a start is counted too.
    bool i2c_start(bool read) override {
        ++starts;
        expect_pointer = !read;
        return !nack_address;
    }
    // After a write start, the bytes 0x20, 0x01, 0x4A set the pointer to 0x20 and then store 0x01
    // at 0x20 and 0x4A at 0x21.
    bool i2c_write(uint8_t byte) override {
        if(expect_pointer) {
            pointer = byte;
            expect_pointer = false;
        } else {
            bytes[pointer++ % bytes.size()] = byte;
        }
        return true;
    }
    uint8_t i2c_read() override { return bytes[pointer++ % bytes.size()]; }
    void i2c_stop() override { ++stops; }
    bool i2c_holds_bus() const override { return hold; }
};

constexpr uint8_t kAddress7 = 0x50;
// The driver takes the address shifted left, 0xA0, with bit 0 free for the direction, while the
// host model is attached by the 7-bit value.
constexpr uint8_t kAddress8 = kAddress7 << 1;

// Runs the body with the bus set up and acquired, and expects the device to halt normally. The
// ASSERT at the end leaves only this helper, so a test still goes on to its own checks.
template <typename Body>
void on_bus(MemoryTarget& target, Body body) {
    DeviceRun run = device_run([&] {
        chip_i2c_host_reset();
        chip_i2c_host_attach(kAddress7, &target);
        yora_hal_i2c_init_early();
        yora_hal_i2c_acquire(&yora_hal_i2c_handle_1);
        body();
        yora_hal_i2c_release(&yora_hal_i2c_handle_1);
        chip_i2c_host_reset();
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.message << run.log;
}

uint32_t nbytes(uint32_t cr2) { return (cr2 & CHIP_I2C_CR2_NBYTES_MASK) >> CHIP_I2C_CR2_NBYTES_SHIFT; }

}  // namespace

// The byte count field has 8 bits, so 300 bytes go as 255 + 45. RELOAD holds the transfer open
// after the first part, which is why the second carries no START; AUTOEND then makes the single
// stop.
TEST(YoraHalI2c, LongReadGoesOutAsA255ByteChunkWithReloadAndTheRestWithStop) {
    MemoryTarget target;
    for(size_t i = 0; i < target.bytes.size(); ++i) target.bytes[i] = static_cast<uint8_t>(i * 7);
    target.pointer = 0;
    std::vector<uint8_t> got(300);
    bool ok = false;
    std::vector<uint32_t> log;
    on_bus(target, [&] {
        ok = yora_hal_i2c_rx(&yora_hal_i2c_handle_1, kAddress8, got.data(), got.size(), 100);
        // Copied inside the body, because on_bus resets the host model right after it.
        log = chip_i2c_host_cr2_log();
    });
    ASSERT_TRUE(ok);
    for(size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<uint8_t>(i * 7)) << i;
    // An ASSERT, as the lines below index both entries.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(nbytes(log[0]), 255u);
    EXPECT_TRUE(log[0] & CHIP_I2C_CR2_RELOAD);
    EXPECT_TRUE(log[0] & CHIP_I2C_CR2_START);
    EXPECT_TRUE(log[0] & CHIP_I2C_CR2_RD_WRN);
    EXPECT_EQ(log[0] & CHIP_I2C_CR2_SADD_MASK, kAddress8);
    EXPECT_EQ(nbytes(log[1]), 45u);
    EXPECT_FALSE(log[1] & CHIP_I2C_CR2_RELOAD);
    EXPECT_TRUE(log[1] & CHIP_I2C_CR2_AUTOEND);
    EXPECT_FALSE(log[1] & CHIP_I2C_CR2_START);
    EXPECT_EQ(target.stops, 1u);
}

// Register helpers: a write of the address, a repeated start and the read;
// writes land in order, and the wire's time is spent (400 kHz, 9 bits a byte).
TEST(YoraHalI2c, RegisterReadsAndWritesMoveTheBytesInTheWiresTime) {
    MemoryTarget target;
    bool ok = true;
    uint8_t one = 0;
    uint8_t mem[3] = {};
    SimTimeNs read_ns = 0;
    on_bus(target, [&] {
        // The &= keeps an earlier failure and still makes each call, so later steps are not
        // skipped.
        ok &= yora_hal_i2c_write_reg_8(&yora_hal_i2c_handle_1, kAddress8, 0x10, 0xA5, 50);
        // The high byte goes first: 0x01 lands at 0x20 and 0x4A at 0x21, as the two-byte read
        // below confirms.
        ok &= yora_hal_i2c_write_reg_16(&yora_hal_i2c_handle_1, kAddress8, 0x20, 0x014A, 50);
        const SimTimeNs before = sim_time_now_ns();
        ok &= yora_hal_i2c_read_reg_8(&yora_hal_i2c_handle_1, kAddress8, 0x10, &one, 50);
        read_ns = sim_time_now_ns() - before;
        ok &= yora_hal_i2c_read_mem(&yora_hal_i2c_handle_1, kAddress8, 0x20, mem, 2, 50);
        const uint8_t tx[1] = {0x10};
        ok &= yora_hal_i2c_trx(&yora_hal_i2c_handle_1, kAddress8, tx, 1, mem + 2, 1, 50);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(one, 0xA5);
    EXPECT_EQ(mem[0], 0x01);
    EXPECT_EQ(mem[1], 0x4A);
    EXPECT_EQ(mem[2], 0xA5);
    // Address + register, repeated start + address + one byte: 38 bit times of 2.5 us.
    EXPECT_GE(read_ns, 38 * 2500u);
    // The 38 bits are two starts and four 9-bit bytes, 95 us in all. The upper bound of 115 us
    // leaves 20 us for the stop and the driver's own work.
    EXPECT_LT(read_ns, 38 * 2500u + 20'000u);
}

// A device that does not answer and a bus held low both fail the transfer
// within its limit, and the bus works again once the device lets go.
TEST(YoraHalI2c, NackAndHeldBusFailInTimeAndTheBusRecovers) {
    MemoryTarget target;
    // Each flag starts at the opposite of the expected result, so a body that never ran cannot
    // pass.
    bool nacked = true, held = true, after = false;
    SimTimeNs nack_ns = 0, held_ns = 0;
    uint8_t value = 0;
    on_bus(target, [&] {
        target.nack_address = true;
        SimTimeNs t = sim_time_now_ns();
        nacked = yora_hal_i2c_read_reg_8(&yora_hal_i2c_handle_1, kAddress8, 0, &value, 50);
        nack_ns = sim_time_now_ns() - t;
        target.nack_address = false;
        target.hold = true;
        t = sim_time_now_ns();
        held = yora_hal_i2c_write_reg_8(&yora_hal_i2c_handle_1, kAddress8, 0, 1, 50);
        held_ns = sim_time_now_ns() - t;
        target.hold = false;
        after = yora_hal_i2c_write_reg_8(&yora_hal_i2c_handle_1, kAddress8, 0, 2, 50);
    });
    EXPECT_FALSE(nacked);
    // A NACK is reported at once, in under 1 ms, and does not use up the 50 ms limit.
    EXPECT_LT(nack_ns, 1'000'000u);
    EXPECT_FALSE(held);
    // A held bus gives no such answer, so the call waits out its 50 ms; the window allows for tick
    // rounding and overhead.
    EXPECT_GE(held_ns, 49'000'000u);
    EXPECT_LE(held_ns, 52'000'000u);
    EXPECT_TRUE(after);
    // The value of the last write; the 1 sent while the bus was held must not be what remains.
    EXPECT_EQ(target.bytes[0], 2);
}

// The first run holds the bus but passes a timeout of 0; the second has a valid timeout but never
// acquires the bus. Each breaks one rule, so the crash can be put down to it.
TEST(YoraHalI2cDeathTest, ZeroTimeoutAndTransfersWithoutTheBusAreFatal) {
    DeviceRunOptions crashes;
    crashes.expect = SimKernelEndRestarted;
    DeviceRun run = device_run([&] {
        chip_i2c_host_reset();
        yora_hal_i2c_init_early();
        yora_hal_i2c_acquire(&yora_hal_i2c_handle_1);
        const uint8_t b = 0;
        (void)yora_hal_i2c_tx(&yora_hal_i2c_handle_1, kAddress8, &b, 1, 0);
    }, crashes);
    EXPECT_NE(run.end, SimKernelEndHalted);
    EXPECT_NE(run.crash().find("yora_check failed"), std::string::npos) << run.log;
    run = device_run([&] {
        chip_i2c_host_reset();
        yora_hal_i2c_init_early();
        uint8_t b = 0;
        (void)yora_hal_i2c_read_reg_8(&yora_hal_i2c_handle_1, kAddress8, 0, &b, 10);
    }, crashes);
    EXPECT_NE(run.crash().find("yora_check failed"), std::string::npos) << run.log;
}
