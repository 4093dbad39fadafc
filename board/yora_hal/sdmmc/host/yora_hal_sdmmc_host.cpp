// The simulated SD slot: the card model sits behind SDMMC1's host back end.
#include "yora_hal_sdmmc_host.h"

#include "chip_sdmmc_host.h"

void yora_hal_sdmmc_host_attach(SdCardModel* model) {
    chip_sdmmc_host_attach(model);
}

SdCardModel* yora_hal_sdmmc_host_card(void) {
    return chip_sdmmc_host_card();
}
