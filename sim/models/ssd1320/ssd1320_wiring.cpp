/*
 * Keeps one panel model in a file-level pointer and hands that pointer to the SPI and GPIO hooks
 * as their context. Attaching first drops any earlier panel, so a pointer returned by a previous
 * attach is dead afterwards, and detaching unhooks both callbacks before it frees the model they
 * point to.
 */
#include "ssd1320_wiring.h"

#include "chip_gpio_host.h"
#include "chip_spi_host.h"

namespace {

Ssd1320Model* panel = nullptr;

void on_byte(void* context, uint8_t byte) {
    if(chip_gpio_host_drive(ChipGpioPortA, 6) != ChipGpioDrive::Low) return;  // not selected
    const bool data = chip_gpio_host_drive(ChipGpioPortC, 4) == ChipGpioDrive::High;
    ssd1320_model_receive(static_cast<Ssd1320Model*>(context), data, byte);
}

void on_supply(void* context, ChipGpioDrive drive) {
    ssd1320_model_set_supply(static_cast<Ssd1320Model*>(context), drive == ChipGpioDrive::High);
}

}  // namespace

Ssd1320Model* ssd1320_wiring_attach(const Ssd1320ModelConfig& config) {
    ssd1320_wiring_detach();
    Ssd1320ModelConfig c = config;
    if(!c.drive_fr) c.drive_fr = [](bool high) { chip_gpio_host_set_input(ChipGpioPortC, 5, high); };
    panel = ssd1320_model_alloc(c);
    chip_gpio_host_set_input(ChipGpioPortC, 5, false);
    chip_spi_host_attach(ChipSpi1, on_byte, panel);
    chip_gpio_host_listen(ChipGpioPortC, 0, on_supply, panel);
    // Takes the pin's level as it is now, so a supply switched on before the attach counts too.
    ssd1320_model_set_supply(panel, chip_gpio_host_drive(ChipGpioPortC, 0) == ChipGpioDrive::High);
    return panel;
}

void ssd1320_wiring_detach() {
    if(!panel) return;
    chip_spi_host_attach(ChipSpi1, nullptr, nullptr);
    chip_gpio_host_listen(ChipGpioPortC, 0, nullptr, nullptr);
    ssd1320_model_free(panel);
    panel = nullptr;
}
