// The real-time clock as the board layer drives it: the RTC's calendar
// registers, the tamper unit's backup registers, and the backup-domain bits of
// the reset and clock controller and the power controller that choose and
// start its oscillator. Registers are named by their offset in their block.
//
// On the target these are the registers themselves; on the host
// (platform/chip/host) they are the RTC model's.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ChipRtcBlockRtc = 0,   // RTC, 0x46007800
    ChipRtcBlockTamp = 1,  // TAMP, 0x46007C00
    ChipRtcBlockRcc = 2,   // RCC, 0x46020C00
    ChipRtcBlockPwr = 3,   // PWR, 0x46020800
} ChipRtcBlock;

// RTC registers.
#define CHIP_RTC_TR 0x00u
#define CHIP_RTC_DR 0x04u
#define CHIP_RTC_SSR 0x08u
#define CHIP_RTC_ICSR 0x0Cu
#define CHIP_RTC_PRER 0x10u
#define CHIP_RTC_CR 0x18u
#define CHIP_RTC_PRIVCFGR 0x1Cu
#define CHIP_RTC_SECCFGR 0x20u
#define CHIP_RTC_WPR 0x24u
#define CHIP_RTC_SHIFTR 0x2Cu

#define CHIP_RTC_ICSR_SHPF (1u << 3)
#define CHIP_RTC_ICSR_INITS (1u << 4)
#define CHIP_RTC_ICSR_RSF (1u << 5)
#define CHIP_RTC_ICSR_INITF (1u << 6)
#define CHIP_RTC_ICSR_INIT (1u << 7)
#define CHIP_RTC_CR_FMT (1u << 6)  // set: AM/PM; clear: 24 hours
#define CHIP_RTC_SHIFTR_ADD1S (1u << 31)
#define CHIP_RTC_PRER_VALUE(async_div, sync_div) (((uint32_t)(async_div) << 16) | (uint32_t)(sync_div))
#define CHIP_RTC_PRER_SYNC(prer) ((prer) & 0x7FFFu)
#define CHIP_RTC_PRER_ASYNC(prer) (((prer) >> 16) & 0x7Fu)

// TAMP registers.
#define CHIP_TAMP_CR1 0x00u
#define CHIP_TAMP_CR1_ITAMP3E (1u << 18)  // internal tamper 3: LSE monitoring
#define CHIP_TAMP_SECCFGR 0x20u
#define CHIP_TAMP_PRIVCFGR 0x24u
#define CHIP_TAMP_IER 0x2Cu
#define CHIP_TAMP_IER_ITAMP3IE (1u << 18)
#define CHIP_TAMP_SCR 0x3Cu
#define CHIP_TAMP_SCR_CITAMP3F (1u << 18)
#define CHIP_TAMP_BKP0R 0x100u

// RCC registers and bits.
#define CHIP_RCC_BDCR 0xF0u
#define CHIP_RCC_BDCR_LSEON (1u << 0)
#define CHIP_RCC_BDCR_LSERDY (1u << 1)
#define CHIP_RCC_BDCR_LSEDRV_MASK (3u << 3)  // 0: lowest drive
#define CHIP_RCC_BDCR_LSECSSON (1u << 5)
#define CHIP_RCC_BDCR_LSECSSD (1u << 6)
#define CHIP_RCC_BDCR_LSESYSEN (1u << 7)
#define CHIP_RCC_BDCR_RTCSEL_MASK (3u << 8)
#define CHIP_RCC_BDCR_RTCSEL_LSE (1u << 8)
#define CHIP_RCC_BDCR_RTCEN (1u << 15)
#define CHIP_RCC_BDCR_BDRST (1u << 16)

// PWR registers and bits.
#define CHIP_PWR_BDCR1 0x24u
#define CHIP_PWR_BDCR1_BREN (1u << 0)  // backup SRAM kept in standby and on VBAT
#define CHIP_PWR_DBPR 0x28u
#define CHIP_PWR_DBPR_DBP (1u << 0)

uint32_t chip_rtc_read(ChipRtcBlock block, uint32_t offset);
void chip_rtc_write(ChipRtcBlock block, uint32_t offset, uint32_t value);

#ifdef __cplusplus
}
#endif
