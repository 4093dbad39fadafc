// Host-only: which card model sits in the simulated SD slot. The simulator
// (--card IMAGE) and tests attach one before the storage service starts.
#pragma once
#include "sdcard_model.h"

// Puts the card in the slot (null empties it). The host keeps no ownership.
void yora_hal_sdmmc_host_attach(SdCardModel* card);
SdCardModel* yora_hal_sdmmc_host_card(void);
