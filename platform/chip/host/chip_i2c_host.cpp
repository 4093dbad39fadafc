// The I2C1 controller in master mode: start, address, bytes with reload and
// automatic end, NACK and stop flags, and a bus that a device can hold.
#include "chip_i2c_host.h"

#include <map>

#include "chip_i2c.h"
#include "chip_rcc_host.h"

namespace {

constexpr SimTimeNs kAccessNs = 100;
constexpr SimTimeNs kTickNs = 1'000'000;

enum class Step {
    None,        // nothing under way that moves by itself
    Address,     // start and address byte on the wire
    ByteOut,     // TXDR's byte on the wire
    ByteIn,      // the next byte coming in
};

struct Controller {
    uint32_t cr1 = 0;
    uint32_t cr2 = 0;
    uint32_t timingr = 0;
    uint32_t isr = 0;
    uint8_t rxdr = 0;
    uint8_t txdr = 0;
    bool in_transfer = false;  // between start and stop
    bool reading = false;
    uint32_t remaining = 0;    // bytes left in this chunk
    I2cTarget* target = nullptr;
    Step step = Step::None;
    SimTimeNs step_at = 0;
};

Controller c;
// The bus clock follows the clock controller's enable bit; unclocked, the
// registers read 0 and take no write.
bool clocked = false;
std::map<uint8_t, I2cTarget*> targets;
SimTimeNs bit_ns = 2500;
std::vector<uint32_t> cr2_log;

bool bus_held() {
    for(auto& [address, target] : targets) {
        if(target->i2c_holds_bus()) return true;
    }
    return false;
}

void schedule(Step step, uint32_t bits) {
    c.step = step;
    c.step_at = sim_time_now_ns() + bits * bit_ns;
}

void stop_condition() {
    if(c.target) c.target->i2c_stop();
    c.target = nullptr;
    c.in_transfer = false;
    c.step = Step::None;
    c.isr |= CHIP_I2C_ISR_STOPF;
    c.isr &= ~(CHIP_I2C_ISR_TXIS | CHIP_I2C_ISR_TC | CHIP_I2C_ISR_TCR);
}

// The chunk's last byte has moved.
void chunk_done() {
    if(c.cr2 & CHIP_I2C_CR2_RELOAD) {
        c.isr |= CHIP_I2C_ISR_TCR;
    } else if(c.cr2 & CHIP_I2C_CR2_AUTOEND) {
        stop_condition();
    } else {
        c.isr |= CHIP_I2C_ISR_TC;
    }
}

void nacked() {
    c.isr |= CHIP_I2C_ISR_NACKF;
    stop_condition();  // the controller ends with a stop after a NACK
}

void start_transfer() {
    c.reading = c.cr2 & CHIP_I2C_CR2_RD_WRN;
    c.remaining = (c.cr2 & CHIP_I2C_CR2_NBYTES_MASK) >> CHIP_I2C_CR2_NBYTES_SHIFT;
    c.in_transfer = true;
    c.isr &= ~(CHIP_I2C_ISR_TC | CHIP_I2C_ISR_TCR);
    schedule(Step::Address, 10);
}

// Carries out the step that is due.
void run_step() {
    const Step step = c.step;
    c.step = Step::None;
    switch(step) {
    case Step::None:
        return;
    case Step::Address: {
        auto found = targets.find(static_cast<uint8_t>((c.cr2 & 0xFFu) >> 1));
        if(c.target && c.target != (found == targets.end() ? nullptr : found->second)) c.target->i2c_stop();
        c.target = found == targets.end() ? nullptr : found->second;
        if(!c.target || !c.target->i2c_start(c.reading)) {
            c.target = nullptr;
            nacked();
            return;
        }
        if(c.remaining == 0) {
            chunk_done();
        } else if(c.reading) {
            schedule(Step::ByteIn, 9);
        } else {
            c.isr |= CHIP_I2C_ISR_TXIS;
        }
        return;
    }
    case Step::ByteOut:
        c.isr |= CHIP_I2C_ISR_TXE;
        if(!c.target->i2c_write(c.txdr)) {
            nacked();
            return;
        }
        if(--c.remaining == 0) {
            chunk_done();
        } else {
            c.isr |= CHIP_I2C_ISR_TXIS;
        }
        return;
    case Step::ByteIn:
        c.rxdr = c.target->i2c_read();
        c.isr |= CHIP_I2C_ISR_RXNE;
        if(--c.remaining == 0) chunk_done();
        return;
    }
}

// Brings the controller up to now; with `wait`, a step that falls due later
// is waited for (the poll could not have changed before it).
void advance(bool wait) {
    if(!(c.cr1 & CHIP_I2C_CR1_PE)) return;
    if(c.step != Step::None && bus_held()) {
        // Nothing moves while SDA is held; a poller sees the same value until
        // its own clock moves on.
        if(wait) sim_time_spend_ns(kTickNs - sim_time_now_ns() % kTickNs);
        return;
    }
    if(c.step == Step::None) return;
    if(sim_time_now_ns() < c.step_at) {
        if(!wait) return;
        sim_time_spend_ns(c.step_at - sim_time_now_ns());
    }
    run_step();
}

uint32_t isr_value() {
    uint32_t value = c.isr;
    if(!(c.isr & CHIP_I2C_ISR_TXIS) && c.step != Step::ByteOut) value |= CHIP_I2C_ISR_TXE;
    if(c.in_transfer || bus_held()) value |= CHIP_I2C_ISR_BUSY;
    return value;
}

void disable() {
    if(c.target) c.target->i2c_stop();
    const uint32_t timingr = c.timingr;
    const uint32_t cr2 = c.cr2;
    c = Controller{};
    c.timingr = timingr;
    c.cr2 = cr2;
}

// The reset bit puts every register back to its reset value, mid-transfer too.
void reset_through_rcc(void*) {
    if(c.target) c.target->i2c_stop();
    c = Controller{};
}

void clock_through_rcc(void*, bool on) { clocked = on; }

const bool watched = [] {
    chip_rcc_host_watch({CHIP_RCC_APB1RSTR1, 21, clock_through_rcc, reset_through_rcc, nullptr});
    return true;
}();

}  // namespace

void chip_i2c_host_attach(uint8_t address7, I2cTarget* target) {
    if(target) {
        targets[address7] = target;
    } else {
        targets.erase(address7);
    }
}

void chip_i2c_host_reset() {
    targets.clear();
    c = Controller{};
    cr2_log.clear();
}

void chip_i2c_host_set_bit_ns(SimTimeNs ns) { bit_ns = ns; }
const std::vector<uint32_t>& chip_i2c_host_cr2_log() { return cr2_log; }

extern "C" uint32_t chip_i2c1_reg_read(uint32_t offset) {
    sim_time_spend_ns(kAccessNs);
    if(!clocked) return 0;
    switch(offset) {
    case CHIP_I2C_CR1:
        return c.cr1;
    case CHIP_I2C_CR2:
        return c.cr2 & ~(CHIP_I2C_CR2_START | CHIP_I2C_CR2_STOP);
    case CHIP_I2C_TIMINGR:
        return c.timingr;
    case CHIP_I2C_ISR:
        advance(true);
        return isr_value();
    case CHIP_I2C_RXDR: {
        advance(false);
        const uint8_t value = c.rxdr;
        if(c.isr & CHIP_I2C_ISR_RXNE) {
            c.isr &= ~CHIP_I2C_ISR_RXNE;
            if(c.remaining > 0 && c.step == Step::None && c.in_transfer) schedule(Step::ByteIn, 9);
        }
        return value;
    }
    default:
        return 0;
    }
}

extern "C" void chip_i2c1_reg_write(uint32_t offset, uint32_t value) {
    sim_time_spend_ns(kAccessNs);
    if(!clocked) return;
    advance(false);
    switch(offset) {
    case CHIP_I2C_CR1:
        if((c.cr1 & CHIP_I2C_CR1_PE) && !(value & CHIP_I2C_CR1_PE)) disable();
        c.cr1 = value;
        return;
    case CHIP_I2C_TIMINGR:
        c.timingr = value;
        return;
    case CHIP_I2C_CR2: {
        if(!(c.cr1 & CHIP_I2C_CR1_PE)) return;
        const bool was_waiting_reload = c.isr & CHIP_I2C_ISR_TCR;
        c.cr2 = value & ~(CHIP_I2C_CR2_START | CHIP_I2C_CR2_STOP);
        if(value & CHIP_I2C_CR2_START) {
            cr2_log.push_back(value);
            if(!bus_held() || c.in_transfer) start_transfer();
            else {
                c.in_transfer = true;  // waits for a bus that never frees
                c.step = Step::Address;
                c.step_at = sim_time_now_ns();
            }
        } else if(value & CHIP_I2C_CR2_STOP) {
            if(c.in_transfer) stop_condition();
        } else if(was_waiting_reload) {
            cr2_log.push_back(value);
            c.isr &= ~CHIP_I2C_ISR_TCR;
            c.remaining = (value & CHIP_I2C_CR2_NBYTES_MASK) >> CHIP_I2C_CR2_NBYTES_SHIFT;
            if(c.remaining == 0) chunk_done();
            else if(c.reading) schedule(Step::ByteIn, 9);
            else c.isr |= CHIP_I2C_ISR_TXIS;
        }
        return;
    }
    case CHIP_I2C_ICR:
        c.isr &= ~(value & CHIP_I2C_ICR_ALL);
        return;
    case CHIP_I2C_TXDR:
        if(c.isr & CHIP_I2C_ISR_TXIS) {
            c.txdr = static_cast<uint8_t>(value);
            c.isr &= ~(CHIP_I2C_ISR_TXIS | CHIP_I2C_ISR_TXE);
            schedule(Step::ByteOut, 9);
        }
        return;
    default:
        return;
    }
}
