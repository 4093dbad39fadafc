// Built once the core's check, thread and kernel headers exist.

#include "memmgr.h"

#include <string.h>

#include "check.h"
#include "memmgr_heap.h"
#include "yora_hal_memory.h"

// The runtime library's names on the target; on the host the build renames
// the system code's references to these (see memmgr.h).
#if defined(YORA_HOST)
#define MEMMGR_LIBC(name) yora_device_##name
#else
#define MEMMGR_LIBC(name) name
#endif

extern "C" void* MEMMGR_LIBC(malloc)(size_t size) {
    return memmgr_heap_alloc(size);
}

extern "C" void MEMMGR_LIBC(free)(void* ptr) {
    memmgr_heap_free(ptr);
}

extern "C" void* MEMMGR_LIBC(calloc)(size_t count, size_t size) {
    size_t total = 0;
    if(__builtin_mul_overflow(count, size, &total)) {
        yora_crash("out of memory");
    }
    // The heap zero-fills every block already.
    return memmgr_heap_alloc(total);
}

extern "C" void* MEMMGR_LIBC(realloc)(void* ptr, size_t size) {
    return memmgr_heap_realloc(ptr, size);
}

extern "C" char* MEMMGR_LIBC(strdup)(const char* s) {
    yora_check(s != nullptr);
    size_t size = strlen(s) + 1;
    char* copy = (char*)memmgr_heap_alloc(size);
    memcpy(copy, s, size);
    return copy;
}

#if defined(YORA_HOST)
// System code's operator new and delete, renamed by the build like malloc
// (the names are the host's mangled ones). On the target the C++ library's
// own operators call malloc and free, which are the heap already.
extern "C" {
void* yora_device__Znwm(size_t size) {
    return memmgr_heap_alloc(size);
}
void* yora_device__Znam(size_t size) {
    return memmgr_heap_alloc(size);
}
void* yora_device__ZnwmRKSt9nothrow_t(size_t size, const void*) {
    return memmgr_heap_alloc(size);
}
void* yora_device__ZnamRKSt9nothrow_t(size_t size, const void*) {
    return memmgr_heap_alloc(size);
}
void yora_device__ZdlPv(void* ptr) {
    memmgr_heap_free(ptr);
}
void yora_device__ZdaPv(void* ptr) {
    memmgr_heap_free(ptr);
}
void yora_device__ZdlPvm(void* ptr, size_t) {
    memmgr_heap_free(ptr);
}
void yora_device__ZdaPvm(void* ptr, size_t) {
    memmgr_heap_free(ptr);
}
void yora_device__ZdlPvRKSt9nothrow_t(void* ptr, const void*) {
    memmgr_heap_free(ptr);
}
void yora_device__ZdaPvRKSt9nothrow_t(void* ptr, const void*) {
    memmgr_heap_free(ptr);
}
}  // extern "C"
#endif

#if !defined(YORA_HOST)
// The C library's internal allocations (stdio buffers, ...) go through these.
struct _reent;
extern "C" void* _malloc_r(struct _reent*, size_t size) {
    return memmgr_heap_alloc(size);
}
extern "C" void _free_r(struct _reent*, void* ptr) {
    memmgr_heap_free(ptr);
}
extern "C" void* _calloc_r(struct _reent*, size_t count, size_t size) {
    return calloc(count, size);
}
extern "C" void* _realloc_r(struct _reent*, void* ptr, size_t size) {
    return realloc(ptr, size);
}
#endif

extern "C" void* memmgr_alloc_from_pool(size_t size) {
    void* ptr = yora_hal_memory_alloc(size);
    return ptr ? ptr : memmgr_heap_alloc(size);
}
