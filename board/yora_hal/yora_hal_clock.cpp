/*
 * Raises the chip from its reset clock to 160 MHz in one fixed sequence and reports the kernel
 * clock of two peripherals. Most steps set register bits and then poll for the matching ready
 * state under a time limit; running out of time is fatal. Flash latency and core voltage are
 * raised before PLL1 becomes the system clock, because the faster core depends on both. The
 * frequency query reads the registers back, so it answers only for the tree this sequence builds.
 */
#include "yora_hal_clock.h"

#include "check.h"
#include "chip_core.h"
#include "chip_rcc.h"
#include "chip_rtc.h"
#include "yora_hal_bus.h"
#include "yora_hal_clock_security.h"
#include "log.h"

#define TAG "YoraHalClock"

namespace {

constexpr uint32_t kCoreClockHz = 160000000;
constexpr uint32_t kResetClockHz = 4000000;
constexpr uint32_t kFlashLatency = 4;
// 16 MHz / M 1 x N 10 gives 160 MHz; R = 1 and P = 1 pass it on undivided, R to the system clock
// and P to the kernel clocks.
constexpr uint32_t kPllM = 1, kPllN = 10, kPllR = 1, kPllP = 1;
constexpr uint32_t kMsikRange4Mhz = 4;

// Bounds on each start; an LSE crystal may take seconds.
constexpr uint32_t kOscillatorUs = 100000, kLseUs = 5000000, kLockUs = 10000;

struct Deadline {
    uint32_t start, cycles;
    // Unsigned subtraction survives a wrap of the counter: from start 0xFFFFFFF0 to count 0x10 is
    // 0x20 cycles.
    bool expired() const { return chip_core_cycle_count() - start >= cycles; }
};
// At 4 MHz the 5 s LSE limit is 5 000 000 x 4 = 20 000 000 cycles. At 160 MHz the product outgrows
// 32 bits beyond about 26.8 s.
Deadline deadline_us(uint32_t us) { return {chip_core_cycle_count(), us * (chip_core_clock_hz() / 1000000U)}; }

uint32_t rcc(uint32_t offset) { return chip_rcc_read(ChipRccBlockRcc, offset); }
// Clearing comes before setting, so a bit named in both masks ends up set.
void rcc_modify(uint32_t offset, uint32_t clear, uint32_t set) {
    chip_rcc_write(ChipRccBlockRcc, offset, (rcc(offset) & ~clear) | set);
}

template <typename Ready>
void wait_for(Ready ready, uint32_t us, const char* failure) {
    const Deadline limit = deadline_us(us);
    while(!ready()) {
        if(limit.expired()) yora_crash(failure);
    }
}

bool pll1_is_160mhz_on_hse() {
    const uint32_t cfgr = rcc(CHIP_RCC_PLL1CFGR), divr = rcc(CHIP_RCC_PLL1DIVR);
    // The M and N fields hold the value minus one, hence the + 1: an N field of 9 means 10.
    return (cfgr & CHIP_RCC_PLL1CFGR_SRC_MASK) == CHIP_RCC_PLL1CFGR_SRC_HSE &&
           ((cfgr & CHIP_RCC_PLL1CFGR_M_MASK) >> CHIP_RCC_PLL1CFGR_M_SHIFT) + 1 == kPllM &&
           (divr & CHIP_RCC_PLL1DIVR_N_MASK) + 1 == kPllN;
}

}  // namespace

extern "C" {

void yora_hal_clock_init(void) {
    chip_rcc_systick_interrupt(false);
    yora_hal_bus_enable(YoraHalBusSYSCFG);

    const uint32_t acr = chip_rcc_read(ChipRccBlockFlash, CHIP_FLASH_ACR);
    // More wait states must be in force before the clock rises, or the core would fetch from flash
    // faster than it can answer; the read-back confirms it.
    chip_rcc_write(ChipRccBlockFlash, CHIP_FLASH_ACR, (acr & ~CHIP_FLASH_ACR_LATENCY_MASK) | kFlashLatency);
    wait_for([] { return (chip_rcc_read(ChipRccBlockFlash, CHIP_FLASH_ACR) & CHIP_FLASH_ACR_LATENCY_MASK) == kFlashLatency; },
             kLockUs, "Flash latency not taken");

    const uint32_t vosr = chip_rcc_read(ChipRccBlockPwr, CHIP_PWR_VOSR);
    chip_rcc_write(ChipRccBlockPwr, CHIP_PWR_VOSR, (vosr & ~CHIP_PWR_VOSR_VOS_MASK) | CHIP_PWR_VOSR_VOS_RANGE1);
    wait_for([] { return (chip_rcc_read(ChipRccBlockPwr, CHIP_PWR_VOSR) & CHIP_PWR_VOSR_VOSRDY) != 0; }, kLockUs,
             "Voltage range 1 not ready");

    rcc_modify(CHIP_RCC_CR_OFFSET, 0, CHIP_RCC_CR_HSEON);
    wait_for([] { return (rcc(CHIP_RCC_CR_OFFSET) & CHIP_RCC_CR_HSERDY) != 0; }, kOscillatorUs, "HSE start timeout");
    yora_hal_clock_security_arm_hse();

    // The LSE lives in the backup domain, next to the RTC's clock selection.
    const uint32_t bdcr = chip_rtc_read(ChipRtcBlockRcc, CHIP_RCC_BDCR);
    // Writes here need backup domain access, which yora_hal_nvm_init_early() opens. Starting from
    // the value read keeps the RTC's clock selection in the same register.
    chip_rtc_write(ChipRtcBlockRcc, CHIP_RCC_BDCR,
                   (bdcr & ~CHIP_RCC_BDCR_LSEDRV_MASK) | CHIP_RCC_BDCR_LSESYSEN | CHIP_RCC_BDCR_LSEON);
    wait_for([] { return (chip_rtc_read(ChipRtcBlockRcc, CHIP_RCC_BDCR) & CHIP_RCC_BDCR_LSERDY) != 0; }, kLseUs,
             "LSE start timeout");
    yora_hal_clock_security_arm_lse();

    // Source and dividers go in before PLL1ON, since they can be changed only while the PLL is
    // off.
    chip_rcc_write(ChipRccBlockRcc, CHIP_RCC_PLL1CFGR,
                   CHIP_RCC_PLL1CFGR_SRC_HSE | CHIP_RCC_PLL1CFGR_RGE_8_16 |
                       ((kPllM - 1) << CHIP_RCC_PLL1CFGR_M_SHIFT) | CHIP_RCC_PLL1CFGR_PEN | CHIP_RCC_PLL1CFGR_REN);
    // Fields are stored minus one: N = 10 is written as 9, P = 1 and R = 1 as 0.
    chip_rcc_write(ChipRccBlockRcc, CHIP_RCC_PLL1DIVR,
                   (kPllN - 1) | ((kPllP - 1) << 9) | ((kPllR - 1) << CHIP_RCC_PLL1DIVR_R_SHIFT));
    rcc_modify(CHIP_RCC_CR_OFFSET, 0, CHIP_RCC_CR_PLL1ON);
    wait_for([] { return (rcc(CHIP_RCC_CR_OFFSET) & CHIP_RCC_CR_PLL1RDY) != 0; }, kLockUs, "PLL1 lock timeout");

    // Halved AHB across the switch keeps the step in current within limits.
    rcc_modify(CHIP_RCC_CFGR2, CHIP_RCC_CFGR2_HPRE_MASK, CHIP_RCC_CFGR2_HPRE_DIV2);
    rcc_modify(CHIP_RCC_CFGR1, CHIP_RCC_CFGR1_SW_MASK, CHIP_RCC_CFGR1_SW_PLL1);
    // SW only requests the source; SWS shows the one in use, so the prescalers wait for it.
    wait_for(
        [] { return ((rcc(CHIP_RCC_CFGR1) >> CHIP_RCC_CFGR1_SWS_SHIFT) & CHIP_RCC_CFGR1_SW_MASK) == CHIP_RCC_CFGR1_SW_PLL1; },
        kLockUs, "System clock switch timeout");
    // Zero in these fields means undivided, so AHB and the APB buses now run at the full 160 MHz.
    rcc_modify(CHIP_RCC_CFGR2, CHIP_RCC_CFGR2_HPRE_MASK | CHIP_RCC_CFGR2_PPRE_MASK, 0);
    rcc_modify(CHIP_RCC_CFGR3, CHIP_RCC_CFGR3_PPRE3_MASK, 0);
    // The new rate is recorded before the tick interrupt returns.
    chip_rcc_set_core_clock_hz(kCoreClockHz);
    chip_rcc_systick_interrupt(true);

    rcc_modify(CHIP_RCC_CR_OFFSET, 0, CHIP_RCC_CR_HSION);
    wait_for([] { return (rcc(CHIP_RCC_CR_OFFSET) & CHIP_RCC_CR_HSIRDY) != 0; }, kOscillatorUs, "HSI16 start timeout");
    // MSIRGSEL makes the range in this register count, and it is set before MSIK is switched on.
    rcc_modify(CHIP_RCC_ICSCR1, 0xFu << CHIP_RCC_ICSCR1_MSIKRANGE_SHIFT,
               (kMsikRange4Mhz << CHIP_RCC_ICSCR1_MSIKRANGE_SHIFT) | CHIP_RCC_ICSCR1_MSIRGSEL);
    rcc_modify(CHIP_RCC_CR_OFFSET, 0, CHIP_RCC_CR_MSIKON);
    wait_for([] { return (rcc(CHIP_RCC_CR_OFFSET) & CHIP_RCC_CR_MSIKRDY) != 0; }, kOscillatorUs, "MSIK start timeout");

    // The two peripherals that ask for their kernel clock run on PLL1 P.
    rcc_modify(CHIP_RCC_CCIPR2_OFFSET, CHIP_RCC_CCIPR2_SAI1SEL_MASK | CHIP_RCC_CCIPR2_SDMMCSEL,
               CHIP_RCC_CCIPR2_SAI1SEL_PLL1P | CHIP_RCC_CCIPR2_SDMMCSEL);
    YORA_LOG_I(TAG, "Init OK");
}

void yora_hal_clock_init_early(void) {
    chip_rcc_set_core_clock_hz(kResetClockHz);
    chip_rcc_systick_interrupt(false);
}

void yora_hal_clock_deinit_early(void) { chip_rcc_systick_interrupt(false); }

// The selection is read on each call, so a peripheral moved to another source is caught here
// instead of being given a wrong rate.
uint32_t yora_hal_clock_get_freq(YoraHalClockHw hw) {
    const uint32_t ccipr2 = rcc(CHIP_RCC_CCIPR2_OFFSET);
    switch(hw) {
    case YoraHalClockHwSdMmc12:
        yora_check(ccipr2 & CHIP_RCC_CCIPR2_SDMMCSEL);
        break;
    case YoraHalClockHwSAI1:
        yora_check((ccipr2 & CHIP_RCC_CCIPR2_SAI1SEL_MASK) == CHIP_RCC_CCIPR2_SAI1SEL_PLL1P);
        break;
    default:
        yora_crash("Unknown hardware");
    }
    yora_check(pll1_is_160mhz_on_hse());
    return kCoreClockHz;
}

}  // extern "C"
