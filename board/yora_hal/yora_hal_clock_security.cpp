/*
 * Arms the failure detectors of both crystals and handles the interrupts they raise. The clock
 * set-up arms each detector after its crystal reports ready. An HSE failure ends in a logged
 * reset, while an LSE failure does so only if the LSE's ready bit has dropped; otherwise the
 * handler re-arms the detector through the function the set-up uses.
 */
#include "yora_hal_clock_security.h"

#include "chip_rcc.h"
#include "chip_rtc.h"
#include "log.h"
#include "yora_hal_power.h"

#define TAG "YoraHalInterrupt"

namespace {

uint32_t bdcr() { return chip_rtc_read(ChipRtcBlockRcc, CHIP_RCC_BDCR); }

void tamp_set(uint32_t offset, uint32_t bits) {
    chip_rtc_write(ChipRtcBlockTamp, offset, chip_rtc_read(ChipRtcBlockTamp, offset) | bits);
}

}  // namespace

extern "C" {

void yora_hal_clock_security_arm_hse(void) {
    chip_rcc_write(ChipRccBlockRcc, CHIP_RCC_CR_OFFSET,
                   chip_rcc_read(ChipRccBlockRcc, CHIP_RCC_CR_OFFSET) | CHIP_RCC_CR_CSSON);
}

void yora_hal_clock_security_arm_lse(void) {
    // The detector cannot be armed again while its last failure is still flagged.
    chip_rtc_write(ChipRtcBlockRcc, CHIP_RCC_BDCR, (bdcr() & ~CHIP_RCC_BDCR_LSECSSD) | CHIP_RCC_BDCR_LSECSSON);
    // Internal tamper 3 carries the LSE failure to TAMP_IRQHandler(); yora_hal_interrupt_init()
    // enables the line itself.
    tamp_set(CHIP_TAMP_CR1, CHIP_TAMP_CR1_ITAMP3E);
    tamp_set(CHIP_TAMP_IER, CHIP_TAMP_IER_ITAMP3IE);
}

void NMI_Handler(void) {
    // The NMI has other possible sources, so without the HSE flag nothing is reset.
    if(!(chip_rcc_read(ChipRccBlockRcc, CHIP_RCC_CIFR) & CHIP_RCC_CIFR_HSECSSF)) return;
    chip_rcc_write(ChipRccBlockRcc, CHIP_RCC_CICR, CHIP_RCC_CICR_HSECSSC);
    YORA_LOG_E(TAG, "HSE CSS fired: resetting system");
    yora_hal_power_reset();
}

void TAMP_IRQHandler(void) {
    chip_rtc_write(ChipRtcBlockTamp, CHIP_TAMP_SCR, CHIP_TAMP_SCR_CITAMP3F);
    if(!(bdcr() & CHIP_RCC_BDCR_LSERDY)) {
        YORA_LOG_E(TAG, "LSE CSS fired: resetting system");
        yora_hal_power_reset();
    }
    YORA_LOG_E(TAG, "LSE CSS fired: but LSE is alive");
    // A glitch, not a dead crystal: the detector turns itself off on firing.
    chip_rtc_write(ChipRtcBlockRcc, CHIP_RCC_BDCR, bdcr() & ~(CHIP_RCC_BDCR_LSECSSON | CHIP_RCC_BDCR_LSECSSD));
    yora_hal_clock_security_arm_lse();
}

}  // extern "C"
