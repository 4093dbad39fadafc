// The reset and clock controller, the power controller's voltage scaling and
// the flash latency: what the board's clock set-up drives to take the core
// from the 4 MHz reset clock to 160 MHz on PLL1, and SysTick's reload. Registers
// are named by their offset in their block; the backup domain's LSE bits
// belong to chip_rtc.h.
//
// On the target these are the registers; on the host (chip_rcc_host) a model
// that sets each ready flag once its oscillator, PLL or voltage step is on.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ChipRccBlockRcc = 0,    // RCC, 0x46020C00
    ChipRccBlockPwr = 1,    // PWR, 0x46020800
    ChipRccBlockFlash = 2,  // FLASH, 0x40022000
    ChipRccBlockSyscfg = 3, // SYSCFG, 0x46000400
} ChipRccBlock;

#define CHIP_RCC_CR_OFFSET 0x00u
#define CHIP_RCC_CR_MSIKON (1u << 4)
#define CHIP_RCC_CR_MSIKRDY (1u << 5)
#define CHIP_RCC_CR_HSION (1u << 8)
#define CHIP_RCC_CR_HSIRDY (1u << 10)
#define CHIP_RCC_CR_HSEON (1u << 16)
#define CHIP_RCC_CR_HSERDY (1u << 17)
#define CHIP_RCC_CR_CSSON (1u << 19)
#define CHIP_RCC_CR_PLL1ON (1u << 24)
#define CHIP_RCC_CR_PLL1RDY (1u << 25)
#define CHIP_RCC_ICSCR1 0x08u
#define CHIP_RCC_ICSCR1_MSIKRANGE_SHIFT 28u
#define CHIP_RCC_ICSCR1_MSIRGSEL (1u << 23)
#define CHIP_RCC_CIFR 0x54u
#define CHIP_RCC_CIFR_HSECSSF (1u << 10)
#define CHIP_RCC_CICR 0x58u
#define CHIP_RCC_CICR_HSECSSC (1u << 10)
#define CHIP_RCC_CFGR1 0x1Cu
#define CHIP_RCC_CFGR1_SW_MASK 3u
#define CHIP_RCC_CFGR1_SW_PLL1 3u
#define CHIP_RCC_CFGR1_SWS_SHIFT 2u
#define CHIP_RCC_CFGR2 0x20u  // HPRE bits 3:0 (8 = /2), PPRE1 6:4, PPRE2 10:8
#define CHIP_RCC_CFGR2_HPRE_MASK 0xFu
#define CHIP_RCC_CFGR2_HPRE_DIV2 8u
#define CHIP_RCC_CFGR2_PPRE_MASK ((7u << 4) | (7u << 8))
#define CHIP_RCC_CFGR3 0x24u  // PPRE3 6:4
#define CHIP_RCC_CFGR3_PPRE3_MASK (7u << 4)
#define CHIP_RCC_PLL1CFGR 0x28u
#define CHIP_RCC_PLL1CFGR_SRC_MASK 3u
#define CHIP_RCC_PLL1CFGR_SRC_HSE 3u
#define CHIP_RCC_PLL1CFGR_RGE_8_16 (3u << 2)
#define CHIP_RCC_PLL1CFGR_RGE_MASK (3u << 2)
#define CHIP_RCC_PLL1CFGR_M_SHIFT 8u   // M - 1
#define CHIP_RCC_PLL1CFGR_M_MASK (0xFu << 8)
#define CHIP_RCC_PLL1CFGR_PEN (1u << 16)
#define CHIP_RCC_PLL1CFGR_REN (1u << 18)
#define CHIP_RCC_PLL1DIVR 0x34u
#define CHIP_RCC_PLL1DIVR_N_MASK 0x1FFu   // N - 1
#define CHIP_RCC_PLL1DIVR_R_SHIFT 24u     // R - 1
#define CHIP_RCC_PLL1DIVR_R_MASK (0x7Fu << 24)
// Peripheral reset and clock-enable registers, one pair per bus group; a
// group's enable register sits 0x28 above its reset register.
#define CHIP_RCC_AHB1RSTR 0x60u
#define CHIP_RCC_AHB2RSTR1 0x64u
#define CHIP_RCC_AHB2RSTR2 0x68u
#define CHIP_RCC_AHB3RSTR 0x6Cu
#define CHIP_RCC_APB1RSTR1 0x74u
#define CHIP_RCC_APB1RSTR2 0x78u
#define CHIP_RCC_APB2RSTR 0x7Cu
#define CHIP_RCC_APB3RSTR 0x80u
#define CHIP_RCC_ENR_FROM_RSTR 0x28u
#define CHIP_RCC_APB3ENR_OFFSET 0xA8u
#define CHIP_RCC_APB3ENR_SYSCFGEN (1u << 1)
#define CHIP_RCC_APB3SMENR_OFFSET 0xE8u  // bus clocks kept in sleep mode
#define CHIP_RCC_CCIPR1 0xE0u
#define CHIP_RCC_CCIPR2_OFFSET 0xE4u
#define CHIP_RCC_CCIPR2_SAI1SEL_MASK (7u << 5)     // 0: PLL2 P, 1: PLL3 P, 2: PLL1 P
#define CHIP_RCC_CCIPR2_SAI1SEL_PLL1P (2u << 5)
#define CHIP_RCC_CCIPR2_SDMMCSEL (1u << 14)        // 0: ICLK (PLL1 Q... 48 MHz), 1: PLL1 P

#define CHIP_PWR_VOSR 0x0Cu
#define CHIP_PWR_VOSR_VOS_RANGE1 (3u << 16)
#define CHIP_PWR_VOSR_VOS_MASK (3u << 16)
#define CHIP_PWR_VOSR_VOSRDY (1u << 15)

// The floating-point unit's exception flags that reach its interrupt line
// (invalid operation, divide by zero, underflow, overflow, input denormal,
// inexact); all six on after reset.
#define CHIP_SYSCFG_FPUIMR 0x08u
#define CHIP_SYSCFG_FPUIMR_ALL 0x3Fu
#define CHIP_SYSCFG_FPUIMR_RESET 0x1Fu

#define CHIP_FLASH_ACR 0x00u
#define CHIP_FLASH_ACR_LATENCY_MASK 0xFu

uint32_t chip_rcc_read(ChipRccBlock block, uint32_t offset);
void chip_rcc_write(ChipRccBlock block, uint32_t offset, uint32_t value);

// The core clock the system now runs at (SystemCoreClock), and SysTick
// reloaded for 1 kHz at it, with or without its interrupt.
void chip_rcc_set_core_clock_hz(uint32_t hz);
void chip_rcc_systick_interrupt(bool enabled);

#ifdef __cplusplus
}
#endif
