// The system heap: one first-fit heap over the board's memory region 0, with
// an address-ordered free list and coalescing. Every allocation is
// zero-filled and never returns null; a request that cannot be met crashes.
// It serves the kernel (pvPortMalloc/vPortFree, declared in FreeRTOS.h), the
// runtime library's allocation calls (memmgr.h) and the pool allocator.
//
// Not usable from interrupts: the heap is guarded by suspending the
// scheduler, so an allocation or release in an interrupt is fatal.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Every block, free or allocated, starts with this 8-byte header on every
// build. The link is a 32-bit position inside the region rather than a
// pointer so that a 64-bit host keeps the target's block sizes.
#define MEMMGR_HEAP_HEADER_SIZE 8U
#define MEMMGR_HEAP_ALIGNMENT 8U

// The heap's own allocation and release (what pvPortMalloc and malloc reach).
void* memmgr_heap_alloc(size_t size);
void memmgr_heap_free(void* ptr);
// Size 0 frees `ptr` and returns null; a null `ptr` allocates. Otherwise a
// new zero-filled block holding the old contents up to the smaller of the
// old block's usable size and `size`; the old block is freed.
void* memmgr_heap_realloc(void* ptr, size_t size);

// Per-thread attribution. Enabling a thread that is traced, or disabling one
// that is not, is fatal. The memory figure is the sum, over the blocks this
// thread allocated while traced and nobody has freed yet, of the size each
// request wanted (8-byte header + request rounded up to 8; a block whose rest
// of 16 bytes or less was not split off is that much larger), or SIZE_MAX
// when not traced. A block stays charged to its allocator whoever frees it.
void memmgr_heap_enable_thread_trace(void* thread_id);
void memmgr_heap_disable_thread_trace(void* thread_id);
size_t memmgr_heap_get_thread_memory(void* thread_id);

// Calls `callback` for every free block in address order with its address
// and its whole size (header included). Runs with the scheduler suspended:
// the callback must not allocate, free or block.
typedef void (*MemmgrHeapWalkCallback)(const void* block, size_t block_size, void* context);
void memmgr_heap_walk_free_blocks(MemmgrHeapWalkCallback callback, void* context);

// One line "heap total: N, free: N, watermark: N" into `buffer` (always
// terminated); returns what snprintf returns. For the end-of-run report.
int memmgr_heap_format_stats(char* buffer, size_t size);

// The heap's whole state (its region, free list, figures and thread traces)
// copied out and back, so a host test runner can give every run of the
// simulated device the heap it started with, as a boot would: without it a
// process that runs the device a few hundred times runs out. `buffer` holds
// memmgr_heap_state_size() bytes. Only while nothing else uses the heap
// (between runs). After a restore the address sanitizer's marks are rebuilt
// from the blocks: a live block's slack past its request is no longer marked.
size_t memmgr_heap_state_size(void);
void memmgr_heap_save_state(void* buffer);
void memmgr_heap_restore_state(const void* buffer);

#ifdef __cplusplus
}
#endif
