// YoraMutex: a normal or recursive kernel mutex with priority inheritance.
// Threads only: acquire and release return YoraStatusErrorISR in an
// interrupt, alloc and free are fatal there. The owner may be asked from
// anywhere.
#pragma once
#include <stdint.h>

#include "thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct YoraMutex YoraMutex;

typedef enum {
    YoraMutexTypeNormal = 0,
    YoraMutexTypeRecursive = 1,
} YoraMutexType;

// Any other type is fatal.
YoraMutex* yora_mutex_alloc(YoraMutexType type);
// The mutex must not be subscribed to a loop.
void yora_mutex_free(YoraMutex* mutex);

// A recursive mutex may be taken again by its owner.
YoraStatus yora_mutex_acquire(YoraMutex* mutex, uint32_t timeout);
// Resource when the kernel refuses: a recursive mutex the caller does not
// hold, or a normal mutex that is not taken.
YoraStatus yora_mutex_release(YoraMutex* mutex);
// The holder, or null.
YoraThreadId yora_mutex_get_owner(YoraMutex* mutex);

#ifdef __cplusplus
}
#endif
