// Only linked in when no RTC provides the time: every change is stamped 0.
#include "storage_clock.h"

extern "C" __attribute__((weak)) uint32_t yora_hal_rtc_get_timestamp(void) {
    return 0;
}
