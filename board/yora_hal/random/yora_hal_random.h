// The hardware random source: the RNG clocked from HSI48, shared by threads
// under a mutex.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Switches HSI48 on and waits for it, clocks the generator from it, creates
// the mutex and seeds the runtime library's rand() with one hardware word.
void yora_hal_random_init(void);
// One hardware word. A generator that gives no word in 10 ms (its clock
// failing, seed errors that do not clear) is fatal.
uint32_t yora_hal_random_get(void);

#ifdef __cplusplus
}
#endif
