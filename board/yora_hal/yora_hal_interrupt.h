// The board's interrupt dispatch: 38 slots, each an interrupt line of the
// chip with an ISR and its context; the fault and system handlers; and the
// names of the processor's exceptions and the chip's lines for the crash
// report.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    YoraHalInterruptIdSdMmc1 = 0,
    YoraHalInterruptIdGPDMA1Channel0 = 1,
    YoraHalInterruptIdGPDMA1Channel1,
    YoraHalInterruptIdGPDMA1Channel2,
    YoraHalInterruptIdGPDMA1Channel3,
    YoraHalInterruptIdGPDMA1Channel4,
    YoraHalInterruptIdGPDMA1Channel5,
    YoraHalInterruptIdGPDMA1Channel6,
    YoraHalInterruptIdGPDMA1Channel7,
    YoraHalInterruptIdGPDMA1Channel8,
    YoraHalInterruptIdGPDMA1Channel9,
    YoraHalInterruptIdGPDMA1Channel10,
    YoraHalInterruptIdGPDMA1Channel11,
    YoraHalInterruptIdGPDMA1Channel12,
    YoraHalInterruptIdGPDMA1Channel13,
    YoraHalInterruptIdGPDMA1Channel14,
    YoraHalInterruptIdGPDMA1Channel15,
    YoraHalInterruptIdLPDMA1Channel0 = 17,
    YoraHalInterruptIdLPDMA1Channel1,
    YoraHalInterruptIdLPDMA1Channel2,
    YoraHalInterruptIdLPDMA1Channel3,
    YoraHalInterruptIdDMA2D = 21,
    YoraHalInterruptIdGPU2D = 22,
    YoraHalInterruptIdGPU2DError = 23,
    YoraHalInterruptIdUsart1 = 24,
    YoraHalInterruptIdUsart2 = 25,
    YoraHalInterruptIdUsart3 = 26,
    YoraHalInterruptIdUsart6 = 27,
    YoraHalInterruptIdUart4 = 28,
    YoraHalInterruptIdUart5 = 29,
    YoraHalInterruptIdRcc = 30,
    YoraHalInterruptIdLPUART1 = 31,
    YoraHalInterruptIdLPTIM1 = 32,
    YoraHalInterruptIdLPTIM2 = 33,
    YoraHalInterruptIdLPTIM3 = 34,
    YoraHalInterruptIdLPTIM4 = 35,
    YoraHalInterruptIdUCPD1 = 36,
    YoraHalInterruptIdUSBHS = 37,
    YoraHalInterruptIdMax = 38,
} YoraHalInterruptId;

// Hardware preemption priority = 10 - level; KamiSama (4) lies above the
// kernel's mask and its ISR must not call the kernel.
typedef enum {
    YoraHalInterruptPriorityLowest = -3,
    YoraHalInterruptPriorityLower = -2,
    YoraHalInterruptPriorityLow = -1,
    YoraHalInterruptPriorityNormal = 0,
    YoraHalInterruptPriorityHigh = 1,
    YoraHalInterruptPriorityHigher = 2,
    YoraHalInterruptPriorityHighest = 3,
    YoraHalInterruptPriorityKamiSama = 6,
} YoraHalInterruptPriority;

typedef void (*YoraHalInterruptISR)(void* context);

// Exception settings and the LSE failure interrupt; from the full set-up.
void yora_hal_interrupt_init(void);

// With an ISR the slot must be empty (fatal otherwise): stores it, clears a
// pending request of the line, sets the priority and enables the line. A null
// ISR disables the line, clears its pending request and empties the slot.
// An id of 38 or more, a level outside -3..3 and 6, or a slot without a line
// on this chip is fatal.
void yora_hal_interrupt_set_isr_ex(
    YoraHalInterruptId id,
    YoraHalInterruptPriority priority,
    YoraHalInterruptISR isr,
    void* context);
// Level Normal while the kernel runs, KamiSama before.
void yora_hal_interrupt_set_isr(YoraHalInterruptId id, YoraHalInterruptISR isr, void* context);

// The vector of every dispatched line: calls the active line's ISR; a line
// whose slot is empty is fatal.
void yora_hal_interrupt_dispatch(void);

// Disables every dispatched line and empties every slot: before leaving the
// image, and at each power-on of the simulated device.
void yora_hal_interrupt_deinit(void);

// Exception number as in IPSR (interrupt line n is 16 + n); null when unnamed.
const char* yora_hal_interrupt_get_name(uint32_t exception_number);

#ifdef __cplusplus
}
#endif
