/*
 * Hands out DMA channels from a bitmap with one bit per channel. Allocating and freeing change the
 * bit and empty the channel's interrupt slot in one critical section, so no other thread can take
 * a channel while its slot still holds the last owner's ISR.
 */
#include "yora_hal_dma.h"

#include "check.h"
#include "kernel.h"
#include "yora_hal_interrupt.h"

namespace {

constexpr uint32_t kHandedOut = 12;  // channels 0..11
constexpr uint32_t kChannels = 16;

uint32_t allocated = 0;  // bit n: channel n is taken

// A channel's interrupt starts without an ISR: its new owner installs one.
void clear_isr(uint32_t channel) {
    yora_hal_interrupt_set_isr(YoraHalInterruptId(YoraHalInterruptIdGPDMA1Channel0 + channel), nullptr, nullptr);
}

}  // namespace

extern "C" {

bool yora_hal_dma_allocate_gpdma_channel(uint32_t* gpdma_channel) {
    yora_check(gpdma_channel);
    bool found = false;
    YORA_CRITICAL_ENTER();
    // The test comes before the decrement, so the body sees 11 down to 0. With 11 and 10 taken, 9
    // is handed out.
    for(uint32_t c = kHandedOut; c-- > 0;) {
        if(!(allocated & (1u << c))) {
            allocated |= 1u << c;
            *gpdma_channel = c;
            found = true;
            break;
        }
    }
    if(found) clear_isr(*gpdma_channel);
    YORA_CRITICAL_EXIT();
    return found;
}

void yora_hal_dma_free_gpdma_channel(uint32_t channel) {
    if(channel >= kHandedOut) yora_crash("Invalid argument");
    YORA_CRITICAL_ENTER();
    allocated &= ~(1u << channel);
    clear_isr(channel);
    YORA_CRITICAL_EXIT();
}

void yora_hal_dma_deinit(void) {
    allocated = 0;
}

bool yora_hal_dma_gpdma_channel_is_allocated(uint32_t channel) {
    return channel < kHandedOut && (allocated & (1u << channel)) != 0;
}

uint32_t yora_hal_dma_get_gpdma_interrupt_id(uint32_t channel) {
    if(channel >= kChannels) yora_crash("Invalid GPDMA channel");
    // Channels 12 to 15 pass the range check but never have their bit set, so they stop here.
    if(!(allocated & (1u << channel))) yora_crash("GPDMA channel is not allocated");
    return channel + 1;
}

}  // extern "C"
