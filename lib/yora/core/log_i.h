// Internal to the core: the crash report's way through the log.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// From here on raw output goes straight to the handlers, whoever holds the
// log: a crash is final, and a report held back behind a half-written line
// (or behind the crashing thread's own line) would never be printed.
void yora_log_enter_crash(void);

#ifdef __cplusplus
}
#endif
