// The console port of the simulated device is the console model.
#include "console_model.h"
#include "yora_hal_console.h"

extern "C" void yora_hal_console_tx(const uint8_t* data, size_t size) {
    console_model_write(data, size);
}
