// What the device does after a crash report: stay for a debugger when one is
// attached or the boot flags ask for debugging, otherwise restart.
#include "check.h"
#include "yora_hal_nvm.h"

extern "C" bool yora_crash_handler(bool debug) {
    if(debug) return false;
    return !yora_hal_nvm_is_flag_set(YoraHalNvmFlagDebug);
}
