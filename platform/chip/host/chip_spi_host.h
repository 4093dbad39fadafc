// Binds the SPI controller calls (chip_spi.h) to a controller model on the
// host. Every byte leaves at the bit rate CFG1 sets from the 160 MHz kernel
// clock and reaches the device wired to the controller when its last bit has
// been shifted out; a status poll that cannot change before then moves the
// device clock there.
#pragma once
#include <cstdint>

#include "chip_spi.h"
#include "sim_device.h"

// Called in the context of the poll or write that moved the byte off the wire.
using ChipSpiHostReceiver = void (*)(void* context, uint8_t byte);

// One receiver per controller; null detaches.
void chip_spi_host_attach(ChipSpi spi, ChipSpiHostReceiver receiver, void* context);
// Every controller back to its reset state, receivers detached.
void chip_spi_host_reset();
// Bytes shifted out by a controller since the reset.
uint64_t chip_spi_host_bytes_sent(ChipSpi spi);
