// Names of the processor's exceptions and the chip's interrupt lines, for
// the crash report.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Exception number as in IPSR (interrupt line n is 16 + n); null when unnamed.
const char* yora_hal_interrupt_get_name(uint32_t exception_number);

#ifdef __cplusplus
}
#endif
