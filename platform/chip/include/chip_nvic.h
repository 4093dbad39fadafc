// The Cortex-M33's interrupt controller (NVIC) and the exception settings and
// fault status of its system control block. The board's dispatcher writes a
// handler slot, then enables the slot's line; these calls are the register
// side of that. On the target they are the core's registers; on the host
// (platform/chip/host/chip_nvic_host) a model keeps the enables, priorities
// and pending latches and takes faults a device model reports.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Interrupt lines (0 = the first line after the 16 system exceptions).
void chip_nvic_enable(uint32_t line);
void chip_nvic_disable(uint32_t line);
bool chip_nvic_is_enabled(uint32_t line);
void chip_nvic_clear_pending(uint32_t line);
// Preemption priority 0 (most urgent) to 15, in the 4 bits the chip implements.
void chip_nvic_set_priority(uint32_t line, uint32_t priority);
uint32_t chip_nvic_get_priority(uint32_t line);
// Orders a handler slot's write before the enable that lets it run.
void chip_nvic_barrier(void);

// Priority of a configurable system exception (4 MemManage .. 15 SysTick).
void chip_nvic_set_system_priority(uint32_t exception_number, uint32_t priority);

// Configurable fault status (CFSR: MemManage bits 0-7, BusFault 8-15,
// UsageFault 16-31) and the fault address registers.
typedef struct {
    uint32_t cfsr;
    uint32_t mmfar;
    uint32_t bfar;
} ChipNvicFaultStatus;

#define CHIP_NVIC_CFSR_IACCVIOL (1u << 0)
#define CHIP_NVIC_CFSR_DACCVIOL (1u << 1)
#define CHIP_NVIC_CFSR_MUNSTKERR (1u << 3)
#define CHIP_NVIC_CFSR_MSTKERR (1u << 4)
#define CHIP_NVIC_CFSR_MLSPERR (1u << 5)
#define CHIP_NVIC_CFSR_MMARVALID (1u << 7)
#define CHIP_NVIC_CFSR_IBUSERR (1u << 8)
#define CHIP_NVIC_CFSR_PRECISERR (1u << 9)
#define CHIP_NVIC_CFSR_IMPRECISERR (1u << 10)
#define CHIP_NVIC_CFSR_UNSTKERR (1u << 11)
#define CHIP_NVIC_CFSR_STKERR (1u << 12)
#define CHIP_NVIC_CFSR_LSPERR (1u << 13)
#define CHIP_NVIC_CFSR_BFARVALID (1u << 15)
#define CHIP_NVIC_CFSR_UNDEFINSTR (1u << 16)
#define CHIP_NVIC_CFSR_INVSTATE (1u << 17)
#define CHIP_NVIC_CFSR_INVPC (1u << 18)
#define CHIP_NVIC_CFSR_NOCP (1u << 19)
#define CHIP_NVIC_CFSR_STKOF (1u << 20)
#define CHIP_NVIC_CFSR_UNALIGNED (1u << 24)
#define CHIP_NVIC_CFSR_DIVBYZERO (1u << 25)

ChipNvicFaultStatus chip_nvic_fault_status(void);
// Enables the MemManage, BusFault and UsageFault handlers (else those faults
// escalate to HardFault).
void chip_nvic_enable_fault_handlers(void);

#ifdef __cplusplus
}
#endif
