// The debug connection of the simulated device: a probe the simulator sets,
// and a halt that ends the run instead of spinning.
#include "chip_core.h"
#include "sim_kernel.h"
#include "yora_hal_debug.h"
#include "yora_hal_host.h"
#include "yora_hal_serial_control.h"

namespace {
bool debugger_attached = false;
}

void yora_hal_host_set_debugger_attached(bool attached) {
    debugger_attached = attached;
}

extern "C" {

bool yora_hal_debug_is_attached(void) {
    return debugger_attached;
}

void yora_hal_debug_enable(void) {}

void yora_hal_debug_disable(void) {}

void yora_hal_debug_halt(bool debugger) {
    // On the chip the console keeps shifting out after the halt; here the
    // run ends, so let the line finish first.
    yora_hal_serial_control_log_flush();
    sim_kernel_end(SimKernelEndHalted, debugger ? "halted for the debugger" : "halted");
    // Off the simulated CPU sim_kernel_end returns; nothing may run on.
    for(;;) chip_core_wait_for_interrupt();
}

}  // extern "C"
