/*
 * Ties a GPDMA channel to an interrupt handler: the channel number decides the interrupt slot, so
 * the handler can be set only after the allocation has succeeded.
 */
#include "front_display_dma.h"

#include "check.h"
#include "yora_hal_dma.h"

extern "C" {

uint32_t front_display_dma_channel_take(YoraHalInterruptPriority priority, YoraHalInterruptISR isr) {
    uint32_t channel = 0;
    yora_check(yora_hal_dma_allocate_gpdma_channel(&channel));
    const auto slot = YoraHalInterruptId(yora_hal_dma_get_gpdma_interrupt_id(channel));
    yora_hal_interrupt_set_isr_ex(slot, priority, isr, nullptr);
    return channel;
}

void front_display_dma_channel_give_back(uint32_t channel) { yora_hal_dma_free_gpdma_channel(channel); }

}  // extern "C"
