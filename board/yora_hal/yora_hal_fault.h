// The processor's fault handlers (HardFault, MemManage, BusFault, UsageFault,
// the FPU interrupt): each prints the flagged causes and crashes with the
// fault's name.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Lets the MemManage, BusFault and UsageFault handlers run instead of
// escalating to HardFault.
void yora_hal_fault_handlers_enable(void);

#ifdef __cplusplus
}
#endif
