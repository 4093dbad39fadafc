// Board pieces that differ on the chip: the scheduler never comes back there.
#include "yora_hal.h"

extern "C" {

bool yora_hal_run_has_ended(void) {
    return false;
}
}  // extern "C"
