// What happens when a crystal stops: the HSE's clock security system raises
// the NMI, the LSE's raises the backup domain's tamper interrupt. Both
// handlers are the chip's vectors of those names.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// HSE failure: the chip already fell back to its internal oscillator; the
// flag is cleared, the failure logged and the system reset.
void NMI_Handler(void);
// LSE failure: reset unless the crystal turns out to be running, in which
// case the detector is armed again.
void TAMP_IRQHandler(void);

// Arms both detectors once their crystals run (the clock set-up's last use
// of each): without them neither handler would ever run.
void yora_hal_clock_security_arm_hse(void);
void yora_hal_clock_security_arm_lse(void);

#ifdef __cplusplus
}
#endif
