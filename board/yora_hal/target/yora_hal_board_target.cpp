// Board pieces that differ on the chip: the scheduler never comes back
// there, and the console waits for the serial control layer, which takes
// over the log output on USART6.
#include "yora_hal.h"
#include "yora_hal_console.h"

extern "C" {

bool yora_hal_run_has_ended(void) {
    return false;
}

void yora_hal_console_tx(const uint8_t* data, size_t size) {
    (void)data;
    (void)size;
}

}  // extern "C"
