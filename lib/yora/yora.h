// Runtime start: the core before the scheduler, the scheduler itself, and
// the reclaimer loop that "Init" becomes.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Thread layer, log, record registry; before the scheduler, from thread mode.
void yora_init(void);
// Returns only when the scheduler could not start (on the host also when the
// simulated run has ended).
void yora_run(void);
void yora_background(void) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
