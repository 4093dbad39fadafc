/*
 * Thin C entry points that pass library allocation calls on to the system heap, dropping the
 * context argument where a library supplies one.
 */
#include "memmgr_hooks.h"

#include "check.h"
#include "memmgr_heap.h"

extern "C" {

void* memmgr_hooks_malloc(size_t size) {
    return memmgr_heap_alloc(size);
}

void memmgr_hooks_free(void* ptr) {
    memmgr_heap_free(ptr);
}

void* memmgr_hooks_zalloc(void*, unsigned int items, unsigned int size) {
    size_t total = 0;
    // With a 32-bit size_t, 65536 items of 65536 bytes would wrap to 0 and yield a block far too
    // small.
    if(__builtin_mul_overflow((size_t)items, (size_t)size, &total)) {
        yora_crash("out of memory");
    }
    return memmgr_heap_alloc(total);
}

void memmgr_hooks_zfree(void*, void* address) {
    memmgr_heap_free(address);
}

void* memmgr_hooks_stbds_realloc(void*, void* ptr, size_t size) {
    return memmgr_heap_realloc(ptr, size);
}

void memmgr_hooks_stbds_free(void*, void* ptr) {
    memmgr_heap_free(ptr);
}

}  // extern "C"
