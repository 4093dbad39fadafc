// The runtime library's allocation calls on the system heap, and the pool
// allocator for objects that live for the whole run.
//
// System code calls malloc, free, calloc, realloc and strdup as usual; every
// one of them reaches the system heap (memmgr_heap.h): zero-filled memory,
// never null, a crash instead of a failure. On the target this module
// defines those names (and the C library's reentrant variants). On the host
// the build renames the calls in every system library to the yora_device_*
// names below, so system code reaches the system heap while the host's own
// libraries, the simulator and the tests keep the host allocator.
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The board's reserved pool first (there is none on this board), then the heap.
void* memmgr_alloc_from_pool(size_t size);

#if defined(YORA_HOST)
// What the system code's malloc, free, calloc, realloc and strdup become on
// the host. Host code that must hand memory to system code that frees it
// (or free what system code allocated) calls these.
void* yora_device_malloc(size_t size);
void yora_device_free(void* ptr);
void* yora_device_calloc(size_t count, size_t size);
void* yora_device_realloc(void* ptr, size_t size);
char* yora_device_strdup(const char* s);
#endif

#ifdef __cplusplus
}
#endif
