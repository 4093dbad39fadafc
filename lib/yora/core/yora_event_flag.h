// YoraEventFlag: 24 flag bits (0 to 23) on a kernel event group. Threads
// wait for any or all of a set of bits; threads and interrupts set and clear
// them (from an interrupt the change is handed to the kernel's timer task).
#pragma once
#include <stdint.h>

#include "thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct YoraEventFlag YoraEventFlag;

YoraEventFlag* yora_event_flag_alloc(void);
// Not from an interrupt; the flag must not be subscribed to a loop.
void yora_event_flag_free(YoraEventFlag* flag);

// `flags` below 0x1000000 (fatal otherwise). Set returns the word after
// setting (from an interrupt: `flags`, or YoraFlagErrorResource when the
// hand-over failed); clear returns the word before clearing.
uint32_t yora_event_flag_set(YoraEventFlag* flag, uint32_t flags);
uint32_t yora_event_flag_clear(YoraEventFlag* flag, uint32_t flags);
// Waits for any (YoraFlagWaitAny) or all (YoraFlagWaitAll) of `flags` and
// clears them unless YoraFlagNoClear. Returns the word, or
// YoraFlagErrorTimeout (timeout ran out) / YoraFlagErrorResource (timeout 0).
// Fatal from an interrupt.
uint32_t yora_event_flag_wait(YoraEventFlag* flag, uint32_t flags, uint32_t options, uint32_t timeout);

#ifdef __cplusplus
}
#endif
