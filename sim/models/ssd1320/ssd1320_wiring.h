// Wires an SSD1320 panel model to the chip's pins and SPI1 on the host: bytes
// SPI1 shifts out reach the panel while its chip select (PA6) is low, with the
// D/C level on PC4; the supply enable (PC0) powers the glass; the panel's FR
// output drives the input level of PC5.
#pragma once
#include "ssd1320_model.h"

// Allocates the panel and wires it; null config fields take the wiring's
// own (FR onto PC5). One panel at a time.
Ssd1320Model* ssd1320_wiring_attach(const Ssd1320ModelConfig& config = {});
// Unwires and frees the panel.
void ssd1320_wiring_detach();
