// YoraSemaphore: a single-count (max_count 1) or counting kernel semaphore.
// A YoraEventLoop can subscribe to it (In: count > 0, Out: below max_count).
// Acquire (timeout 0), release, count and space work from interrupts; alloc
// and free only from threads.
#pragma once
#include <stdint.h>

#include "event_loop_link.h"
#include "thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct YoraSemaphore YoraSemaphore;

// max_count > 0 and initial_count <= max_count.
YoraSemaphore* yora_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
// The semaphore must not be subscribed to a loop.
void yora_semaphore_free(YoraSemaphore* semaphore);

// Ok; Timeout; Resource (timeout 0 and empty); Parameter (a non-zero
// timeout in an interrupt).
YoraStatus yora_semaphore_acquire(YoraSemaphore* semaphore, uint32_t timeout);
// Resource when already at max_count.
YoraStatus yora_semaphore_release(YoraSemaphore* semaphore);

uint32_t yora_semaphore_get_count(YoraSemaphore* semaphore);
// max_count - count.
uint32_t yora_semaphore_get_space(YoraSemaphore* semaphore);

extern const YoraEventLoopContract yora_semaphore_event_loop_contract;

#ifdef __cplusplus
}
#endif
