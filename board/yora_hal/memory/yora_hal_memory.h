// The board's memory layout as the heap sees it: region 0 is the heap area,
// there is no reserved pool, and no thread's allocations are tracked.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* start;
    size_t size_bytes;
} YoraHalMemoryRegion;

typedef enum {
    YoraHalMemoryHeapTrackModeNone = 0,
    YoraHalMemoryHeapTrackModeMain = 1,
    YoraHalMemoryHeapTrackModeTree = 2,
    YoraHalMemoryHeapTrackModeAll = 3,
} YoraHalMemoryHeapTrackMode;

// Null for any index but 0.
const YoraHalMemoryRegion* yora_hal_memory_get_region(uint32_t index);
// The reserved pool; this board has none and returns null.
void* yora_hal_memory_alloc(size_t size);
YoraHalMemoryHeapTrackMode yora_hal_memory_get_heap_track_mode(void);

#ifdef __cplusplus
}
#endif
