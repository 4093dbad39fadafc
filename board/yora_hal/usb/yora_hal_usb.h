// The USB high-speed controller, brought up only to be kept quiet: nothing in
// this system runs a USB function, so the core is powered, reset and left
// soft-disconnected with VBUS sensing off.
#pragma once
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Step of the full set-up. A booster that never gets ready or a core that
// will not reset is logged at Error and leaves the controller unclocked
// (false); the boot goes on.
bool yora_hal_usb_init(void);

#ifdef __cplusplus
}
#endif
