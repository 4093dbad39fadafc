// The device's entry. On the chip it is `main`, called by the reset handler;
// on the host the simulator's own main calls it as yora_device_main once the
// models are set up, and it returns when the simulated run has ended.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(YORA_HOST)
int yora_device_main(void);
#endif

int32_t init_task(void* context);

#ifdef __cplusplus
}
#endif
