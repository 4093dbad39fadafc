// A card in the QEMU board's PSRAM behind the SD/MMC host's calls
// (yora_hal_sdmmc.h): the storage service, the card's disk binding and the
// filesystem above it run unchanged, only the transfers are memory copies.
// The card may be far bigger than the RAM: a sector takes room once it was
// written something other than zeros, and reads as zeros until then.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Puts an empty card of `sectors` 512-byte sectors in the slot; false if
// its sector table would not fit.
bool ram_card_insert(uint32_t sectors);
// Fills sectors before the host identifies the card (the card's image).
bool ram_card_load(uint32_t first_sector, const uint8_t* data, uint32_t sectors);
// Sectors the host has written since the card was inserted.
uint32_t ram_card_sectors_written(void);
// Writes every sector that holds data to a file on the host, in sector order,
// each as its number (4 bytes, little-endian) and its 512 bytes.
bool ram_card_copy_to_host(const char* file_name);
