// The clock tree: from the 4 MHz reset clock to 160 MHz on PLL1 fed by the
// 16 MHz crystal, with the LSE, HSI16 and MSIK running, and the kernel clock
// of the peripherals that ask for it.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    YoraHalClockHwSdMmc12 = 0,
    YoraHalClockHwSAI1 = 1,
} YoraHalClockHw;

// First step of the full set-up; an oscillator, PLL or switch that does not
// get ready in time is fatal with its name.
void yora_hal_clock_init(void);
// Before anything else: the core still runs on its 4 MHz reset clock, with
// SysTick counting at 1 kHz but not yet interrupting.
void yora_hal_clock_init_early(void);
// SysTick's interrupt off again, as before the scheduler.
void yora_hal_clock_deinit_early(void);
// 160 000 000 when the peripheral's kernel clock is PLL1 on the crystal with
// M = 1 and N = 10; another configuration is fatal, another value crashes
// with "Unknown hardware".
uint32_t yora_hal_clock_get_freq(YoraHalClockHw hw);

#ifdef __cplusplus
}
#endif
