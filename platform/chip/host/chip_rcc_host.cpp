/*
 * Keeps the clock controller's registers in a map per block, where a register not yet written
 * reads as zero unless Model gives it a reset value. A driver's write is stored, then settle()
 * derives the ready and status bits from the whole register state, and last the watchers hear of
 * reset and clock-enable bits that changed. A crystal failure arrives as a simulated event and
 * ends in the NMI. The core clock figure is only what the driver reports, not worked out from the
 * registers.
 */
#include "chip_rcc_host.h"

#include <map>
#include <vector>

#include "chip_nvic_host.h"
#include "sim_device.h"

namespace {

constexpr SimTimeNs kAccessNs = 25;

struct Model {
    ChipRccHostConfig config;
    std::map<uint32_t, uint32_t> regs[4] = {{}, {}, {}, {{CHIP_SYSCFG_FPUIMR, CHIP_SYSCFG_FPUIMR_RESET}}};
    uint32_t core_hz = 4'000'000;
    bool systick_interrupt = true;
    bool hse_failed = false;
    // Zero means no failure is pending; chip_rcc_write relies on that to schedule it once.
    SimEventId css_event = 0;
} model;

// Outlives chip_rcc_host_reset: the peripheral models register once.
std::vector<ChipRccHostWatch>& watches() {
    // A local static, so a peripheral's start-up initializer can register before this file's own
    // globals are built.
    static std::vector<ChipRccHostWatch> list;
    return list;
}

uint32_t& at(ChipRccBlock block, uint32_t offset) { return model.regs[block][offset]; }

// Each "on" bit brings its ready bit; HSE only with a live crystal.
void settle() {
    // The reference stays valid while at() adds other registers below, because std::map does not
    // move its entries.
    uint32_t& cr = at(ChipRccBlockRcc, CHIP_RCC_CR_OFFSET);
    const struct {
        uint32_t on, ready;
    } pairs[] = {{CHIP_RCC_CR_MSIKON, CHIP_RCC_CR_MSIKRDY},
                 {CHIP_RCC_CR_HSION, CHIP_RCC_CR_HSIRDY},
                 {CHIP_RCC_CR_HSEON, CHIP_RCC_CR_HSERDY},
                 {CHIP_RCC_CR_PLL1ON, CHIP_RCC_CR_PLL1RDY}};
    // Order matters: HSE comes before PLL1, whose check reads the HSERDY just settled. Turning on
    // both in one write, with HSE as the PLL source, makes both ready; with a dead crystal neither
    // is.
    for(const auto& p : pairs) {
        bool ready = (cr & p.on) != 0;
        if(p.on == CHIP_RCC_CR_HSEON && (model.config.hse_dead || model.hse_failed)) ready = false;
        if(p.on == CHIP_RCC_CR_PLL1ON) {
            const uint32_t src = at(ChipRccBlockRcc, CHIP_RCC_PLL1CFGR) & CHIP_RCC_PLL1CFGR_SRC_MASK;
            if(src == CHIP_RCC_PLL1CFGR_SRC_HSE && !(cr & CHIP_RCC_CR_HSERDY)) ready = false;
        }
        cr = ready ? (cr | p.ready) : (cr & ~p.ready);
    }
    uint32_t& cfgr1 = at(ChipRccBlockRcc, CHIP_RCC_CFGR1);
    cfgr1 = (cfgr1 & ~(CHIP_RCC_CFGR1_SW_MASK << CHIP_RCC_CFGR1_SWS_SHIFT)) |
            ((cfgr1 & CHIP_RCC_CFGR1_SW_MASK) << CHIP_RCC_CFGR1_SWS_SHIFT);
    uint32_t& vosr = at(ChipRccBlockPwr, CHIP_PWR_VOSR);
    vosr = (vosr & CHIP_PWR_VOSR_VOS_MASK) ? (vosr | CHIP_PWR_VOSR_VOSRDY) : (vosr & ~CHIP_PWR_VOSR_VOSRDY);
}

void hse_fails(void*) {
    model.css_event = 0;
    // Latched until chip_rcc_host_reset, so settle() keeps HSERDY low although HSEON stays set.
    model.hse_failed = true;
    uint32_t& cr = at(ChipRccBlockRcc, CHIP_RCC_CR_OFFSET);
    cr &= ~CHIP_RCC_CR_HSERDY;
    if(!(cr & CHIP_RCC_CR_CSSON)) return;
    // The security system takes the system clock off the dead crystal.
    uint32_t& cfgr1 = at(ChipRccBlockRcc, CHIP_RCC_CFGR1);
    cfgr1 &= ~(CHIP_RCC_CFGR1_SW_MASK | (CHIP_RCC_CFGR1_SW_MASK << CHIP_RCC_CFGR1_SWS_SHIFT));
    cr &= ~(CHIP_RCC_CR_PLL1ON | CHIP_RCC_CR_PLL1RDY);
    // Flag and registers are in their final state before the NMI, since its handler runs at once
    // and may read them.
    at(ChipRccBlockRcc, CHIP_RCC_CIFR) |= CHIP_RCC_CIFR_HSECSSF;
    chip_nvic_host_nmi();
}

}  // namespace

void chip_rcc_host_watch(const ChipRccHostWatch& watch) { watches().push_back(watch); }

void chip_rcc_host_configure(const ChipRccHostConfig& config) { model.config = config; }

void chip_rcc_host_reset() {
    const ChipRccHostConfig config = model.config;
    const std::map<uint32_t, uint32_t> before = model.regs[ChipRccBlockRcc];
    model = Model{};
    model.config = config;
    // Every bus clock stops with the reset; a watcher whose clock ran learns it.
    for(const ChipRccHostWatch& w : watches()) {
        // Looks in the copy taken before the reset, as the live registers are already back at
        // their reset values when a watcher is called.
        const auto enr = before.find(w.rstr_offset + CHIP_RCC_ENR_FROM_RSTR);
        if(enr != before.end() && (enr->second & (1u << w.bit)) && w.clock) w.clock(w.context, false);
    }
}

uint32_t chip_rcc_host_register(uint32_t offset) { return at(ChipRccBlockRcc, offset); }

uint32_t chip_rcc_host_core_clock_hz() { return model.core_hz; }
bool chip_rcc_host_systick_interrupt() { return model.systick_interrupt; }

extern "C" {

uint32_t chip_rcc_read(ChipRccBlock block, uint32_t offset) {
    sim_time_spend_ns(kAccessNs);
    return at(block, offset);
}

void chip_rcc_write(ChipRccBlock block, uint32_t offset, uint32_t value) {
    sim_time_spend_ns(kAccessNs);
    const uint32_t before = at(block, offset);
    if(block == ChipRccBlockRcc && offset == CHIP_RCC_CICR) {
        // Writing the clear bit drops the flag at the same bit position; the write itself is not
        // stored.
        at(block, CHIP_RCC_CIFR) &= ~(value & CHIP_RCC_CICR_HSECSSC);
        return;
    }
    at(block, offset) = value;
    settle();
    if(block != ChipRccBlockRcc) return;
    if(offset == CHIP_RCC_CR_OFFSET && (value & ~before & CHIP_RCC_CR_CSSON) && model.config.hse_fails_at_ns &&
       !model.css_event && !model.hse_failed) {
        model.css_event = sim_event_schedule(model.config.hse_fails_at_ns, hse_fails, nullptr);
    }
    for(const ChipRccHostWatch& w : watches()) {
        const uint32_t mask = 1u << w.bit;
        // Only changed bits count: going from 0x1 to 0x3 tells the watcher of bit 1 and not that
        // of bit 0. A reset fires on the rising edge alone, a clock change on both.
        if((before ^ value) & mask) {
            if(offset == w.rstr_offset && (value & mask) && w.reset) w.reset(w.context);
            if(offset == w.rstr_offset + CHIP_RCC_ENR_FROM_RSTR && w.clock) w.clock(w.context, (value & mask) != 0);
        }
    }
}

void chip_rcc_set_core_clock_hz(uint32_t hz) { model.core_hz = hz; }
void chip_rcc_systick_interrupt(bool enabled) { model.systick_interrupt = enabled; }

}  // extern "C"
