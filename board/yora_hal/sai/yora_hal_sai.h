// SAI1 block A, the I2S link to the NS4168 amplifier. Nothing in this system
// plays sound: the set-up leaves the amplifier off and the block configured
// but stopped, so the pins and the clock are in a known state.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    YoraHalSaiEventHalfTransfer = 0,
    YoraHalSaiEventTransferComplete = 1,
} YoraHalSaiEvent;

typedef void (*YoraHalSaiCallback)(YoraHalSaiEvent event, void* context);

// Step of the full set-up. A block that does not stop is logged and leaves the
// rest unconfigured (false); no free GPDMA channel is fatal.
bool yora_hal_sai_init(void);
// Who hears of half and full transfers (null: nobody).
void yora_hal_sai_set_callback(YoraHalSaiCallback callback, void* context);
// The GPDMA channel the block was given, or UINT32_MAX before the set-up.
uint32_t yora_hal_sai_dma_channel(void);
// Everything the set-up took given back: the channel, the block's clock.
void yora_hal_sai_deinit(void);

#ifdef __cplusplus
}
#endif
