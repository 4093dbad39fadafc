#include "yora_hal_memory.h"

// The heap area: on the target the linker places it after the zero-initialised
// data; on the host it is an array of the same size and alignment.
#define YORA_HAL_HEAP_SIZE 0x1F8640U

#if defined(YORA_TARGET)
extern "C" uint8_t __heap_start__[];
extern "C" uint8_t __heap_end__[];
#define YORA_HAL_HEAP_START __heap_start__
#define YORA_HAL_HEAP_BYTES ((size_t)(__heap_end__ - __heap_start__))
#else
alignas(8) static uint8_t yora_hal_heap_area[YORA_HAL_HEAP_SIZE];
#define YORA_HAL_HEAP_START yora_hal_heap_area
#define YORA_HAL_HEAP_BYTES sizeof(yora_hal_heap_area)
#endif

extern "C" const YoraHalMemoryRegion* yora_hal_memory_get_region(uint32_t index) {
    static YoraHalMemoryRegion heap_region;
    if(index != 0) return nullptr;
    heap_region.start = YORA_HAL_HEAP_START;
    heap_region.size_bytes = YORA_HAL_HEAP_BYTES;
    return &heap_region;
}

extern "C" void* yora_hal_memory_alloc(size_t size) {
    (void)size;
    return nullptr;
}

extern "C" YoraHalMemoryHeapTrackMode yora_hal_memory_get_heap_track_mode(void) {
    return YoraHalMemoryHeapTrackModeNone;
}
