// Built once the core's check, thread and kernel headers exist.

#include "memmgr_heap.h"

#include <stdio.h>
#include <string.h>

#include <FreeRTOS.h>
#include <task.h>

#include "check.h"
#include "kernel.h"
#include "yora_hal_memory.h"
#include "memmgr_heap_sanitizer.h"

namespace {

constexpr uint32_t xBlockAllocatedBit = 0x80000000U;
constexpr size_t kHeader = MEMMGR_HEAP_HEADER_SIZE;
constexpr size_t kAlign = MEMMGR_HEAP_ALIGNMENT;
// A split leaves no free fragment of this size or less.
constexpr size_t kMinimumFragment = 16;

// Header layout shared by every block. `pxNextFreeBlock` is a link (see
// link_of), zero meaning "none"; `xBlockSize` includes the header.
struct BlockLink_t {
    uint32_t pxNextFreeBlock;
    uint32_t xBlockSize;
};
static_assert(sizeof(BlockLink_t) == MEMMGR_HEAP_HEADER_SIZE);

struct Heap {
    uint8_t* base;     // aligned start of the region, first block
    size_t region_size;  // the region's size as the board gives it
    BlockLink_t xStart;  // only its link is used; it lives outside the region
    BlockLink_t* pxEnd;
    size_t xFreeBytesRemaining;
    size_t xMinimumEverFreeBytesRemaining;
    bool ready;
};

Heap heap;

// --- header access ------------------------------------------------------------
// Headers and free payloads stay poisoned for the address sanitizer on the
// host; only the heap touches them, through these accessors.

YORA_HEAP_NO_SANITIZE BlockLink_t header_load(const BlockLink_t* block) {
    return *block;
}

YORA_HEAP_NO_SANITIZE void header_store(BlockLink_t* block, uint32_t next, uint32_t size) {
    block->pxNextFreeBlock = next;
    block->xBlockSize = size;
}

uint32_t link_of(const BlockLink_t* block) {
    // Offset + header keeps the first block's link non-zero.
    return (uint32_t)((const uint8_t*)block - heap.base + kHeader);
}

BlockLink_t* block_at(uint32_t link) {
    return link ? (BlockLink_t*)(heap.base + link - kHeader) : nullptr;
}

uint8_t* payload_of(BlockLink_t* block) {
    return (uint8_t*)block + kHeader;
}

// --- set-up --------------------------------------------------------------------

void heap_init() {
    const YoraHalMemoryRegion* region = yora_hal_memory_get_region(0);
    yora_check(region != nullptr);

    uintptr_t start = (uintptr_t)region->start;
    size_t size = region->size_bytes;
    uintptr_t aligned = (start + kAlign - 1) & ~(uintptr_t)(kAlign - 1);
    yora_check(size > (aligned - start) + 2 * kHeader);
    size -= aligned - start;

    uintptr_t end = (aligned + size - kHeader) & ~(uintptr_t)(kAlign - 1);
    // Links are 32-bit and the allocated bit is bit 31 of the size.
    yora_check(end - aligned < xBlockAllocatedBit);

    heap.base = (uint8_t*)aligned;
    heap.region_size = region->size_bytes;
    heap.pxEnd = (BlockLink_t*)end;
    heap_sanitizer_poison(heap.base, end + kHeader - aligned);

    BlockLink_t* first = (BlockLink_t*)heap.base;
    uint32_t first_size = (uint32_t)(end - aligned);
    header_store(heap.pxEnd, 0, 0);
    header_store(first, link_of(heap.pxEnd), first_size);
    heap.xStart.pxNextFreeBlock = link_of(first);
    heap.xStart.xBlockSize = 0;

    heap.xFreeBytesRemaining = first_size;
    heap.xMinimumEverFreeBytesRemaining = first_size;
    heap.ready = true;
}

// --- free list -----------------------------------------------------------------

void insert_free_block(BlockLink_t* block) {
    uint32_t block_size = header_load(block).xBlockSize;

    // The last free block below `block` (the start marker when there is none).
    BlockLink_t* prev = &heap.xStart;
    BlockLink_t* next = block_at(heap.xStart.pxNextFreeBlock);
    while(next < block) {
        prev = next;
        next = block_at(header_load(next).pxNextFreeBlock);
    }

    BlockLink_t prev_header = header_load(prev);
    if(prev != &heap.xStart && (uint8_t*)prev + prev_header.xBlockSize == (uint8_t*)block) {
        block_size += prev_header.xBlockSize;
        block = prev;
    }

    uint32_t next_link = link_of(next);
    if(next != heap.pxEnd && (uint8_t*)block + block_size == (uint8_t*)next) {
        BlockLink_t next_header = header_load(next);
        block_size += next_header.xBlockSize;
        next_link = next_header.pxNextFreeBlock;
    }
    header_store(block, next_link, block_size);
    if(block != prev) header_store(prev, link_of(block), prev_header.xBlockSize);
}

// Unlinks and returns the first free block of at least `wanted` bytes, split
// down to `wanted` when the rest is worth keeping; null when none fits.
BlockLink_t* take_first_fit(size_t wanted) {
    BlockLink_t* prev = &heap.xStart;
    BlockLink_t* block = block_at(heap.xStart.pxNextFreeBlock);
    while(block != heap.pxEnd && header_load(block).xBlockSize < wanted) {
        prev = block;
        block = block_at(header_load(block).pxNextFreeBlock);
    }
    if(block == heap.pxEnd) return nullptr;

    BlockLink_t header = header_load(block);
    header_store(prev, header.pxNextFreeBlock, header_load(prev).xBlockSize);

    if(header.xBlockSize - wanted > kMinimumFragment) {
        BlockLink_t* rest = (BlockLink_t*)((uint8_t*)block + wanted);
        yora_check(((uintptr_t)rest & (kAlign - 1)) == 0);
        header_store(rest, 0, (uint32_t)(header.xBlockSize - wanted));
        insert_free_block(rest);
        header.xBlockSize = (uint32_t)wanted;
    }
    header_store(block, 0, header.xBlockSize);
    return block;
}

// The block of a pointer the heap handed out; any other pointer is fatal.
BlockLink_t* allocated_block_of(const void* ptr) {
    const uint8_t* p = (const uint8_t*)ptr;
    // Bounds first, so a foreign pointer is refused before its header is read.
    configASSERT(heap.ready);
    configASSERT(p >= heap.base + kHeader && p < (const uint8_t*)heap.pxEnd);
    configASSERT(((uintptr_t)p & (kAlign - 1)) == 0);

    BlockLink_t* block = (BlockLink_t*)(p - kHeader);
    BlockLink_t header = header_load(block);
    configASSERT((header.xBlockSize & xBlockAllocatedBit) != 0);
    configASSERT(header.pxNextFreeBlock == 0);
    size_t size = header.xBlockSize & ~xBlockAllocatedBit;
    configASSERT(size >= kHeader);
    configASSERT(size - kHeader < (size_t)((uint8_t*)heap.pxEnd - heap.base));
    configASSERT((const uint8_t*)block + size <= (const uint8_t*)heap.pxEnd);
    return block;
}

bool block_is_allocated(const void* ptr) {
    const uint8_t* p = (const uint8_t*)ptr;
    if(p < heap.base + kHeader || p >= (const uint8_t*)heap.pxEnd) return false;
    BlockLink_t header = header_load((const BlockLink_t*)(p - kHeader));
    return (header.xBlockSize & xBlockAllocatedBit) != 0 && header.pxNextFreeBlock == 0;
}

void ensure_thread_context() {
    if(yora_kernel_is_irq_or_masked()) {
        yora_crash("memmgt in ISR");
    }
}

}  // namespace

// --- thread attribution --------------------------------------------------------
// A short list of traced threads, each with an array of (pointer, size wanted)
// pairs. Their own storage comes from this heap with `trace_depth` raised so
// that it is never recorded itself. Touched only with the scheduler suspended.

namespace {

struct TraceEntry {
    void* ptr;
    size_t size;
};

struct ThreadTrace {
    ThreadTrace* next;
    void* thread_id;
    TraceEntry* entries;
    size_t count;
    size_t capacity;
};

ThreadTrace* traced_threads;
uint32_t trace_depth;

ThreadTrace* find_trace(void* thread_id) {
    for(ThreadTrace* t = traced_threads; t; t = t->next) {
        if(t->thread_id == thread_id) return t;
    }
    return nullptr;
}

void trace_record(void* ptr, size_t size) {
    void* thread_id = xTaskGetCurrentTaskHandle();
    if(thread_id == nullptr || trace_depth != 0) return;
    ThreadTrace* trace = find_trace(thread_id);
    if(trace == nullptr) return;

    trace_depth++;
    if(trace->count == trace->capacity) {
        size_t capacity = trace->capacity ? trace->capacity * 2 : 16;
        TraceEntry* grown = (TraceEntry*)memmgr_heap_alloc(capacity * sizeof(TraceEntry));
        if(trace->count) memcpy(grown, trace->entries, trace->count * sizeof(TraceEntry));
        memmgr_heap_free(trace->entries);
        trace->entries = grown;
        trace->capacity = capacity;
    }
    trace->entries[trace->count++] = {ptr, size};
    trace_depth--;
}

// A block is charged to the thread that allocated it, whoever frees it.
void trace_forget(void* ptr) {
    if(trace_depth != 0) return;
    for(ThreadTrace* trace = traced_threads; trace; trace = trace->next) {
        for(size_t i = 0; i < trace->count; i++) {
            if(trace->entries[i].ptr == ptr) {
                trace->entries[i] = trace->entries[--trace->count];
                return;
            }
        }
    }
}

}  // namespace

extern "C" void memmgr_heap_enable_thread_trace(void* thread_id) {
    vTaskSuspendAll();
    yora_check(find_trace(thread_id) == nullptr);
    trace_depth++;
    ThreadTrace* trace = (ThreadTrace*)memmgr_heap_alloc(sizeof(ThreadTrace));
    trace_depth--;
    trace->thread_id = thread_id;
    trace->next = traced_threads;
    traced_threads = trace;
    xTaskResumeAll();
}

extern "C" void memmgr_heap_disable_thread_trace(void* thread_id) {
    vTaskSuspendAll();
    ThreadTrace** link = &traced_threads;
    while(*link && (*link)->thread_id != thread_id) link = &(*link)->next;
    yora_check(*link != nullptr);
    ThreadTrace* trace = *link;
    *link = trace->next;
    trace_depth++;
    memmgr_heap_free(trace->entries);
    memmgr_heap_free(trace);
    trace_depth--;
    xTaskResumeAll();
}

extern "C" size_t memmgr_heap_get_thread_memory(void* thread_id) {
    size_t total = SIZE_MAX;
    vTaskSuspendAll();
    if(ThreadTrace* trace = find_trace(thread_id)) {
        total = 0;
        for(size_t i = 0; i < trace->count; i++) {
            // Every free removes its entry; the test only guards the figure.
            if(block_is_allocated(trace->entries[i].ptr)) total += trace->entries[i].size;
        }
    }
    xTaskResumeAll();
    return total;
}

// --- allocation ----------------------------------------------------------------

extern "C" void* memmgr_heap_alloc(size_t size) {
    ensure_thread_context();

    BlockLink_t* block = nullptr;
    size_t wanted = 0;
    vTaskSuspendAll();
    if(!heap.ready) heap_init();
    if(size != 0 && (size & xBlockAllocatedBit) == 0) {
        wanted = kHeader + ((size + kAlign - 1) & ~(kAlign - 1));
        if(wanted <= heap.xFreeBytesRemaining) block = take_first_fit(wanted);
    }
    if(block) {
        size_t block_size = header_load(block).xBlockSize;
        heap.xFreeBytesRemaining -= block_size;
        if(heap.xFreeBytesRemaining < heap.xMinimumEverFreeBytesRemaining) {
            heap.xMinimumEverFreeBytesRemaining = heap.xFreeBytesRemaining;
        }
        header_store(block, 0, (uint32_t)block_size | xBlockAllocatedBit);
        trace_record(payload_of(block), wanted);
    }
    xTaskResumeAll();

    if(block == nullptr) {
        yora_crash(size == 0 ? "malloc(0)" : "out of memory");
    }
    uint8_t* payload = payload_of(block);
    yora_check(((uintptr_t)payload & (kAlign - 1)) == 0);
    size_t usable = (header_load(block).xBlockSize & ~xBlockAllocatedBit) - kHeader;
    heap_sanitizer_unpoison(payload, usable);
    memset(payload, 0, usable);
    heap_sanitizer_poison(payload + size, usable - size);
    return payload;
}

extern "C" void memmgr_heap_free(void* ptr) {
    ensure_thread_context();
    if(ptr == nullptr) return;

    vTaskSuspendAll();
    BlockLink_t* block = allocated_block_of(ptr);
    uint32_t block_size = header_load(block).xBlockSize & ~xBlockAllocatedBit;
    header_store(block, 0, block_size);

    heap.xFreeBytesRemaining += block_size;
    trace_forget(ptr);
    heap_sanitizer_unpoison(payload_of(block), block_size - kHeader);
    memset(payload_of(block), 0, block_size - kHeader);
    heap_sanitizer_poison(payload_of(block), block_size - kHeader);
    insert_free_block(block);
    xTaskResumeAll();
}

extern "C" void* memmgr_heap_realloc(void* ptr, size_t size) {
    if(size == 0) {
        memmgr_heap_free(ptr);
        return nullptr;
    }
    if(ptr == nullptr) return memmgr_heap_alloc(size);

    vTaskSuspendAll();
    size_t old_usable = (header_load(allocated_block_of(ptr)).xBlockSize & ~xBlockAllocatedBit) - kHeader;
    xTaskResumeAll();
    uint8_t* grown = (uint8_t*)memmgr_heap_alloc(size);
    // The old block's slack past the caller's request is poisoned; it is
    // being released, so open all of it for the copy.
    heap_sanitizer_unpoison(ptr, old_usable);
    memcpy(grown, ptr, old_usable < size ? old_usable : size);
    memmgr_heap_free(ptr);
    return grown;
}

extern "C" void* pvPortMalloc(size_t size) {
    return memmgr_heap_alloc(size);
}

extern "C" void vPortFree(void* ptr) {
    memmgr_heap_free(ptr);
}

// --- statistics ------------------------------------------------------------------

namespace {

// The figures are asked for before the first allocation too (a report at
// start-up, a crash before anything was allocated): set the heap up then
// rather than report a heap with nothing free. From an interrupt, or with
// interrupts masked, the scheduler cannot be suspended; nothing can be
// allocating while the heap is not set up, so it is set up directly.
void ensure_ready() {
    if(heap.ready) return;
    if(yora_kernel_is_irq_or_masked()) {
        heap_init();
        return;
    }
    vTaskSuspendAll();
    if(!heap.ready) heap_init();
    xTaskResumeAll();
}

}  // namespace

extern "C" size_t xPortGetTotalHeapSize(void) {
    ensure_ready();
    return heap.region_size;
}

extern "C" size_t xPortGetFreeHeapSize(void) {
    ensure_ready();
    return heap.xFreeBytesRemaining;
}

extern "C" size_t xPortGetMinimumEverFreeHeapSize(void) {
    ensure_ready();
    return heap.xMinimumEverFreeBytesRemaining;
}

extern "C" void memmgr_heap_walk_free_blocks(MemmgrHeapWalkCallback callback, void* context) {
    yora_check(callback != nullptr);
    vTaskSuspendAll();
    if(heap.ready) {
        for(BlockLink_t* b = block_at(heap.xStart.pxNextFreeBlock); b != heap.pxEnd;
            b = block_at(header_load(b).pxNextFreeBlock)) {
            callback(b, header_load(b).xBlockSize, context);
        }
    }
    xTaskResumeAll();
}

extern "C" int memmgr_heap_format_stats(char* buffer, size_t size) {
    return snprintf(buffer, size, "heap total: %zu, free: %zu, watermark: %zu", xPortGetTotalHeapSize(),
                    xPortGetFreeHeapSize(), xPortGetMinimumEverFreeHeapSize());
}

// --- saved state -----------------------------------------------------------------

namespace {

struct SavedHeap {
    Heap heap;
    ThreadTrace* traced_threads;
    uint32_t trace_depth;
};

size_t region_bytes() {
    return (size_t)((uint8_t*)heap.pxEnd + kHeader - heap.base);
}

// Word by word through volatile pointers: a plain copy would be a memcpy the
// address sanitizer checks against the heap's own poisoned headers.
YORA_HEAP_NO_SANITIZE YORA_HEAP_NO_COVERAGE void copy_words(void* to, const void* from, size_t bytes) {
    volatile uint64_t* d = (volatile uint64_t*)to;
    const volatile uint64_t* s = (const volatile uint64_t*)from;
    for(size_t i = 0; i < bytes / sizeof(uint64_t); i++) d[i] = s[i];
}

}  // namespace

extern "C" size_t memmgr_heap_state_size(void) {
    ensure_ready();
    return sizeof(SavedHeap) + region_bytes();
}

extern "C" void memmgr_heap_save_state(void* buffer) {
    yora_check(buffer != nullptr && ((uintptr_t)buffer & (kAlign - 1)) == 0);
    ensure_ready();
    SavedHeap saved = {heap, traced_threads, trace_depth};
    memcpy(buffer, &saved, sizeof saved);
    copy_words((uint8_t*)buffer + sizeof saved, heap.base, region_bytes());
}

extern "C" void memmgr_heap_restore_state(const void* buffer) {
    yora_check(buffer != nullptr && ((uintptr_t)buffer & (kAlign - 1)) == 0);
    SavedHeap saved;
    memcpy(&saved, buffer, sizeof saved);
    // Only a state of this heap: the same region, already set up.
    yora_check(heap.ready && saved.heap.ready && saved.heap.base == heap.base && saved.heap.pxEnd == heap.pxEnd);
    heap = saved.heap;
    traced_threads = saved.traced_threads;
    trace_depth = saved.trace_depth;
    copy_words(heap.base, (const uint8_t*)buffer + sizeof saved, region_bytes());

    heap_sanitizer_poison(heap.base, region_bytes());
    for(uint8_t* at = heap.base; at < (uint8_t*)heap.pxEnd;) {
        BlockLink_t header = header_load((BlockLink_t*)at);
        size_t size = header.xBlockSize & ~xBlockAllocatedBit;
        yora_check(size >= kHeader);
        if(header.xBlockSize & xBlockAllocatedBit) heap_sanitizer_unpoison(at + kHeader, size - kHeader);
        at += size;
    }
}
