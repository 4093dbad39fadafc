// I2C1 in master mode, polled: chunks of at most 255 bytes with reload in
// between, automatic end for a stop, transfer-complete for a repeated start.
#include "yora_hal_i2c.h"

#include "check.h"
#include "chip_i2c.h"
#include "kernel.h"
#include "log.h"
#include "yora_hal_bus.h"
#include "yora_hal_gpio.h"
#include "yora_mutex.h"

#define TAG "YoraHalI2c"

namespace {

// Written to TIMINGR unchanged each time the handle is activated.
constexpr uint32_t kTiming = 0x10F02A89u;
constexpr uint32_t kAltFnI2c = 4;
// The controller's byte count is an eight-bit field, so a longer transfer has to be split.
constexpr size_t kChunkMax = 255;

uint32_t reg_read(uint32_t offset) { return chip_i2c1_reg_read(offset); }
void reg_write(uint32_t offset, uint32_t value) { chip_i2c1_reg_write(offset, value); }

// Bus-wide half of the set-up: Init makes the mutex that Lock and Unlock need, and Activate and
// Deactivate switch the controller's bus clock. Any mutex failure is fatal.
void bus_event(YoraHalI2cBus* bus, YoraHalI2cBusEvent event) {
    switch(event) {
    case YoraHalI2cBusEventInit:
        bus->mutex = yora_mutex_alloc(YoraMutexTypeNormal);
        break;
    case YoraHalI2cBusEventDeinit:
        yora_mutex_free(static_cast<YoraMutex*>(bus->mutex));
        bus->mutex = nullptr;
        break;
    case YoraHalI2cBusEventLock:
        yora_check(yora_mutex_acquire(static_cast<YoraMutex*>(bus->mutex), YoraWaitForever) == YoraStatusOk);
        break;
    case YoraHalI2cBusEventUnlock:
        yora_check(yora_mutex_release(static_cast<YoraMutex*>(bus->mutex)) == YoraStatusOk);
        break;
    case YoraHalI2cBusEventActivate:
        yora_hal_bus_enable(YoraHalBusI2C1);
        break;
    case YoraHalI2cBusEventDeactivate:
        yora_hal_bus_disable(YoraHalBusI2C1);
        break;
    }
}

// Per-device half of the set-up. It touches controller registers, so the bus must have had its
// Activate event first.
void handle_event(YoraHalI2cBusHandle* handle, YoraHalI2cBusHandleEvent event) {
    (void)handle;
    if(event == YoraHalI2cBusHandleEventActivate) {
        yora_hal_gpio_init_ex(&gpio_i2c_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, kAltFnI2c);
        yora_hal_gpio_init_ex(&gpio_i2c_sda, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, kAltFnI2c);
        // The timing may only change while the controller is disabled, so PE is cleared here and
        // set again last.
        reg_write(CHIP_I2C_CR1, 0);
        reg_write(CHIP_I2C_TIMINGR, kTiming);
        reg_write(CHIP_I2C_OAR1, 0);
        reg_write(CHIP_I2C_OAR2, 0);
        reg_write(CHIP_I2C_CR2, CHIP_I2C_CR2_AUTOEND);
        reg_write(CHIP_I2C_CR1, CHIP_I2C_CR1_PE);
    } else {
        // The controller goes off before it loses its pins. Both lines are then released high as
        // open-drain outputs and end in analog mode, which the next Activate undoes.
        reg_write(CHIP_I2C_CR1, 0);
        yora_hal_gpio_init_simple(&gpio_i2c_scl, GpioModeOutputOpenDrain);
        yora_hal_gpio_init_simple(&gpio_i2c_sda, GpioModeOutputOpenDrain);
        yora_hal_gpio_write(&gpio_i2c_scl, true);
        yora_hal_gpio_write(&gpio_i2c_sda, true);
        yora_hal_gpio_init_simple(&gpio_i2c_scl, GpioModeAnalog);
        yora_hal_gpio_init_simple(&gpio_i2c_sda, GpioModeAnalog);
    }
}

// Unsigned subtraction stays right when the tick counter wraps: start 0xFFFFFFF0 and now 0x10 give
// 32 elapsed.
bool expired(uint32_t start, uint32_t timeout) { return yora_get_tick() - start >= timeout; }

// Waits for any of `flags`; false on a NACK, an unexpected stop or the time-out.
bool wait_for(uint32_t flags, uint32_t start, uint32_t timeout) {
    for(;;) {
        const uint32_t isr = reg_read(CHIP_I2C_ISR);
        // The wanted flag is tested before the errors and the time-out, so a byte that is already
        // there is taken even if time has just run out.
        if(isr & flags) return true;
        if(isr & (CHIP_I2C_ISR_NACKF | CHIP_I2C_ISR_BERR | CHIP_I2C_ISR_ARLO)) return false;
        // A stop nobody asked for means the transfer is over, so waiting on for more bytes would
        // only burn the time-out. In a read, the stop may show together with the last byte; the
        // test above takes that byte first.
        if((isr & CHIP_I2C_ISR_STOPF) && !(flags & CHIP_I2C_ISR_STOPF)) return false;
        if(expired(start, timeout)) return false;
    }
}

// A failed transfer can leave the controller mid-way; switching it off and
// on is its own reset and leaves it ready for the next start.
void recover() {
    reg_write(CHIP_I2C_ICR, CHIP_I2C_ICR_ALL);
    reg_write(CHIP_I2C_CR1, 0);
    reg_write(CHIP_I2C_CR1, CHIP_I2C_CR1_PE);
}

// Builds the count and end bits for the next chunk. RELOAD keeps the transfer open, AUTOEND sends
// the stop after the last byte, and neither leaves the bus held for a repeated start. For 300
// bytes with a stop, the first call gives 255 with RELOAD and the second 45 with AUTOEND.
uint32_t chunk_cr2(size_t left, bool last_end_stop, bool last_end_pause) {
    const size_t n = left > kChunkMax ? kChunkMax : left;
    uint32_t cr2 = static_cast<uint32_t>(n) << CHIP_I2C_CR2_NBYTES_SHIFT;
    if(left > kChunkMax || last_end_pause) {
        cr2 |= CHIP_I2C_CR2_RELOAD;
    } else if(last_end_stop) {
        cr2 |= CHIP_I2C_CR2_AUTOEND;
    }
    return cr2;
}

// A chunk after a reload keeps the address and direction; no new start.
uint32_t next_chunk_cr2(uint32_t chunk) {
    // The old count has to be cleared before the new one is merged: 45 OR-ed into 255 would still
    // read 255.
    const uint32_t keep = reg_read(CHIP_I2C_CR2) & ~(CHIP_I2C_CR2_NBYTES_MASK | CHIP_I2C_CR2_RELOAD | CHIP_I2C_CR2_AUTOEND);
    return keep | chunk;
}

// Common path of every read and write. It programs the first chunk, moves bytes one at a time,
// reprograms the count between chunks and then waits for the chosen end. Only the buffer for the
// given direction is touched, so the other may be null.
bool transfer(YoraHalI2cBusHandle* handle, uint16_t address, bool ten_bit, bool read, uint8_t* rx,
              const uint8_t* tx, size_t size, YoraHalI2cBegin begin, YoraHalI2cEnd end, uint32_t timeout) {
    yora_assert(handle);
    // The handle must have been acquired and not yet released; anything else is fatal.
    yora_check(handle->bus->current_handle == handle);
    // One start time serves every wait below, so the time-out limits the whole transfer: of 100
    // ms, 60 spent waiting for an idle bus leave 40 for the bytes.
    const uint32_t start = yora_get_tick();
    // Only a fresh start waits for an idle bus. Before a restart or resume this controller still
    // holds the bus, and the wait would run into the time-out.
    if(begin == YoraHalI2cBeginStart) {
        while(reg_read(CHIP_I2C_ISR) & CHIP_I2C_ISR_BUSY) {
            if(expired(start, timeout)) {
                recover();
                return false;
            }
        }
        // A stop or NACK flag left from an earlier transfer would make the first wait_for fail.
        reg_write(CHIP_I2C_ICR, CHIP_I2C_ICR_ALL);
    }
    const bool stop = end == YoraHalI2cEndStop;
    const bool pause = end == YoraHalI2cEndPause;
    size_t left = size;
    uint32_t cr2 = chunk_cr2(left, stop, pause);
    if(begin == YoraHalI2cBeginResume) {
        // Address, width and direction come from the register here; those arguments are ignored on
        // a resume.
        reg_write(CHIP_I2C_CR2, next_chunk_cr2(cr2));
    } else {
        cr2 |= (address & CHIP_I2C_CR2_SADD_MASK) | (ten_bit ? CHIP_I2C_CR2_ADD10 : 0u) |
               (read ? CHIP_I2C_CR2_RD_WRN : 0u) | CHIP_I2C_CR2_START;
        reg_write(CHIP_I2C_CR2, cr2);
    }
    bool ok = true;
    size_t done = 0;
    // With size 0 the loop is skipped and only the end condition is awaited.
    while(ok && left > 0) {
        // Must match the count that chunk_cr2 programmed, or the loop and the controller would
        // disagree on where the chunk ends.
        const size_t chunk = left > kChunkMax ? kChunkMax : left;
        for(size_t i = 0; ok && i < chunk; i++) {
            if(read) {
                ok = wait_for(CHIP_I2C_ISR_RXNE, start, timeout);
                if(ok) rx[done++] = static_cast<uint8_t>(reg_read(CHIP_I2C_RXDR));
            } else {
                ok = wait_for(CHIP_I2C_ISR_TXIS, start, timeout);
                if(ok) reg_write(CHIP_I2C_TXDR, tx[done++]);
            }
        }
        left -= chunk;
        if(ok && left > 0) {
            // TCR says that the reload chunk is done, and the controller holds the clock until a
            // new count is written. 600 bytes pass here twice, after 255 and after 510, and the
            // last count is 90.
            ok = wait_for(CHIP_I2C_ISR_TCR, start, timeout);
            if(ok) reg_write(CHIP_I2C_CR2, next_chunk_cr2(chunk_cr2(left, stop, pause)));
        }
    }
    if(ok) {
        if(stop) {
            ok = wait_for(CHIP_I2C_ISR_STOPF, start, timeout);
            if(ok) reg_write(CHIP_I2C_ICR, CHIP_I2C_ICR_STOPCF);
        } else if(pause) {
            // TCR is left standing with the clock held; the count written by a later Resume
            // carries the transfer on.
            ok = wait_for(CHIP_I2C_ISR_TCR, start, timeout);
        } else {
            // Transfer complete without a stop: the bus stays held for the Restart that must
            // follow.
            ok = wait_for(CHIP_I2C_ISR_TC, start, timeout);
        }
    }
    // The caller learns only that it failed; a read may already have stored its first bytes in the
    // buffer.
    if(!ok) recover();
    return ok;
}

}  // namespace

extern "C" {

// The mutex is null until yora_hal_i2c_init_early runs.
YoraHalI2cBus yora_hal_i2c_bus_1 = {1, nullptr, bus_event, nullptr};
YoraHalI2cBusHandle yora_hal_i2c_handle_1 = {&yora_hal_i2c_bus_1, handle_event};

void yora_hal_i2c_init_early(void) {
    yora_hal_i2c_bus_1.current_handle = nullptr;
    yora_hal_i2c_bus_1.callback(&yora_hal_i2c_bus_1, YoraHalI2cBusEventInit);
}

void yora_hal_i2c_deinit_early(void) {
    yora_hal_i2c_bus_1.callback(&yora_hal_i2c_bus_1, YoraHalI2cBusEventDeinit);
}

void yora_hal_i2c_init(void) { YORA_LOG_I(TAG, "Init OK"); }

// The lock comes first, so that only the owner touches current_handle, and the bus clock comes on
// before the handle's callback writes registers.
void yora_hal_i2c_acquire(YoraHalI2cBusHandle* handle) {
    yora_assert(handle);
    YoraHalI2cBus* bus = handle->bus;
    bus->callback(bus, YoraHalI2cBusEventLock);
    yora_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    bus->callback(bus, YoraHalI2cBusEventActivate);
    handle->callback(handle, YoraHalI2cBusHandleEventActivate);
}

// Undoes acquire in reverse, with the registers written while the bus clock is still on.
void yora_hal_i2c_release(YoraHalI2cBusHandle* handle) {
    yora_assert(handle);
    YoraHalI2cBus* bus = handle->bus;
    yora_check(bus->current_handle == handle);
    handle->callback(handle, YoraHalI2cBusHandleEventDeactivate);
    bus->callback(bus, YoraHalI2cBusEventDeactivate);
    // Cleared before the unlock, because the next owner checks for null as soon as it has the
    // mutex.
    bus->current_handle = nullptr;
    bus->callback(bus, YoraHalI2cBusEventUnlock);
}

bool yora_hal_i2c_tx(YoraHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size, uint32_t timeout) {
    yora_check(timeout > 0);
    return yora_hal_i2c_tx_ext(handle, address, false, data, size, YoraHalI2cBeginStart, YoraHalI2cEndStop, timeout);
}

bool yora_hal_i2c_tx_ext(YoraHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data,
                         size_t size, YoraHalI2cBegin begin, YoraHalI2cEnd end, uint32_t timeout) {
    return transfer(handle, address, ten_bit, false, nullptr, data, size, begin, end, timeout);
}

bool yora_hal_i2c_rx(YoraHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size, uint32_t timeout) {
    return yora_hal_i2c_rx_ext(handle, address, false, data, size, YoraHalI2cBeginStart, YoraHalI2cEndStop, timeout);
}

bool yora_hal_i2c_rx_ext(YoraHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data, size_t size,
                         YoraHalI2cBegin begin, YoraHalI2cEnd end, uint32_t timeout) {
    return transfer(handle, address, ten_bit, true, data, nullptr, size, begin, end, timeout);
}

// Two separate transfers with a stop between them, each with its own full time-out, so the call
// can take twice `timeout`. A failed write skips the read.
bool yora_hal_i2c_trx(YoraHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                      uint8_t* rx_data, size_t rx_size, uint32_t timeout) {
    return yora_hal_i2c_tx(handle, address, tx_data, tx_size, timeout) &&
           yora_hal_i2c_rx(handle, address, rx_data, rx_size, timeout);
}

bool yora_hal_i2c_read_reg_8(YoraHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data,
                             uint32_t timeout) {
    return yora_hal_i2c_read_mem(handle, address, reg, data, 1, timeout);
}

bool yora_hal_i2c_read_mem(YoraHalI2cBusHandle* handle, uint8_t address, uint8_t mem_addr, uint8_t* data,
                           size_t len, uint32_t timeout) {
    yora_assert(handle);
    yora_assert(data);
    // The register address goes out without a stop and the read follows on a repeated start, so
    // the bus is never released between them. Each half has its own time-out.
    return yora_hal_i2c_tx_ext(handle, address, false, &mem_addr, 1, YoraHalI2cBeginStart, YoraHalI2cEndAwaitRestart,
                               timeout) &&
           yora_hal_i2c_rx_ext(handle, address, false, data, len, YoraHalI2cBeginRestart, YoraHalI2cEndStop, timeout);
}

bool yora_hal_i2c_write_reg_8(YoraHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t data,
                              uint32_t timeout) {
    yora_assert(handle);
    const uint8_t tx[2] = {reg, data};
    return yora_hal_i2c_tx(handle, address, tx, sizeof tx, timeout);
}

bool yora_hal_i2c_write_reg_16(YoraHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint16_t data,
                               uint32_t timeout) {
    yora_assert(handle);
    // High byte first: 0x1234 goes out as reg, 0x12, 0x34.
    const uint8_t tx[3] = {reg, static_cast<uint8_t>(data >> 8), static_cast<uint8_t>(data & 0xFF)};
    return yora_hal_i2c_tx(handle, address, tx, sizeof tx, timeout);
}

}  // extern "C"
