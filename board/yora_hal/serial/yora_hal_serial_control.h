// Ownership of the six serial ports and the routing of the log to a console
// port. A port goes to at most one user at a time; while the console port is
// taken, the log has no serial output.
#pragma once
#include <stdint.h>

#include "yora_hal_serial.h"

#ifdef __cplusplus
extern "C" {
#endif

// Before the scheduler at every boot: no control and no port set up yet (the
// zeroed data of a reset; a simulated device boots again in one process).
void yora_hal_serial_control_init_early(void);
// Once, from a thread: starts "SerialControlDriver" and puts the log on
// USART6 at 230400 baud.
void yora_hal_serial_control_init(void);
// Null when the port is in use.
YoraHalSerialHandle* yora_hal_serial_control_acquire(YoraHalSerialId id);
// Deinitialises the port; the console port gets the log back.
void yora_hal_serial_control_release(YoraHalSerialHandle* handle);
bool yora_hal_serial_control_is_busy(YoraHalSerialId id);
// `id` up to YoraHalSerialIdMax (none); 9600 to 4,000,000 baud. Nothing
// before the control exists.
void yora_hal_serial_control_set_logging_config(YoraHalSerialId id, uint32_t baud);
// Waits (at most 10 ms, usable with interrupts masked) until the console
// port has sent its last byte, so a reset does not cut a crash report short.
void yora_hal_serial_control_log_flush(void);

#ifdef __cplusplus
}
#endif
