// Until the SDMMC driver for the chip exists, the target image links these: no
// card is ever found, so storage reports itself not ready instead of the image
// failing to link. The real driver replaces this library.
#include "yora_hal_sdmmc.h"

extern "C" {
void yora_hal_sdmmc_init(bool have_rtos) { (void)have_rtos; }
YoraHalSdError yora_hal_sdmmc_init_card(void) { return YoraHalSdErrorDataTimeout; }
YoraHalSdError yora_hal_sdmmc_read_blocks(uint8_t*, uint32_t, uint32_t, size_t) { return YoraHalSdErrorDataTimeout; }
YoraHalSdError yora_hal_sdmmc_write_blocks(const uint8_t*, uint32_t, uint32_t, size_t) {
    return YoraHalSdErrorDataTimeout;
}
YoraHalSdError yora_hal_sdmmc_get_card_info(YoraHalSdInfo*) { return YoraHalSdErrorDataTimeout; }
bool yora_hal_sd_alive(void) { return false; }
}
