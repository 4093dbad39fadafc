// The front display's two GPDMA channels (the frame upload and the row scan)
// come from the board's allocator while the display runs and go back when it
// stops, with their interrupt handlers in the board's slot of each channel.
#pragma once
#include <stdint.h>

#include "yora_hal_interrupt.h"

#ifdef __cplusplus
extern "C" {
#endif

// Takes a channel (none free is fatal: the display cannot run without it)
// and puts `isr` into its interrupt slot at `priority`.
uint32_t front_display_dma_channel_take(YoraHalInterruptPriority priority, YoraHalInterruptISR isr);
// Gives it back; the allocator empties its slot.
void front_display_dma_channel_give_back(uint32_t channel);

#ifdef __cplusplus
}
#endif
