// Binds the SDMMC1 calls (chip_sdmmc.h) to the card model in the simulated
// slot: every command reaches the card as a command, data moves by the
// peripheral's DMA once the card's and the bus's time has passed on the
// device clock, and the data-end or error flag raises SDMMC1's interrupt
// (line 78).
#pragma once
#include "sdcard_model.h"

// Puts the card in the slot (null empties it). The host keeps no ownership.
void chip_sdmmc_host_attach(SdCardModel* card);
SdCardModel* chip_sdmmc_host_card();
// Wires line 78 to the interrupt controller as a level source (the flags the
// peripheral's mask lets through); attaching a card does it too.
void chip_sdmmc_host_wire_interrupt();
// The card clock and bus width the peripheral drives now.
SdCardBus chip_sdmmc_host_bus();
