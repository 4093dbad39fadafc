// The toolkit's operating-system layer on the core runtime: its threads are
// core threads, its mutexes normal core mutexes, and its one-shot signal a
// thread flag. The toolkit's own lv_os.h declares the calls.
#pragma once
#include "lv_os.h"
#include "thread.h"

#ifdef __cplusplus
extern "C" {
#endif

// The toolkit's LOWEST..HIGHEST onto the core's Lowest..Highest.
YoraThreadPriority lv_prio_map(lv_thread_prio_t prio);

#ifdef __cplusplus
}
#endif
