// GPDMA1 channel allocation: channels 11 down to 0 are handed out, highest
// free first; 12 to 15 never. Callable from any thread.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// True with the channel number written through `gpdma_channel`; false when none is free.
bool yora_hal_dma_allocate_gpdma_channel(uint32_t* gpdma_channel);
void yora_hal_dma_free_gpdma_channel(uint32_t channel);
// The interrupt slot of an allocated channel (channel + 1).
uint32_t yora_hal_dma_get_gpdma_interrupt_id(uint32_t channel);
// Whether the channel is handed out now (false for 12 and above).
bool yora_hal_dma_gpdma_channel_is_allocated(uint32_t channel);
// Every channel free again: at each power-on of the simulated device.
void yora_hal_dma_deinit(void);

#ifdef __cplusplus
}
#endif
