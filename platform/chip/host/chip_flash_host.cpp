#include "chip_flash_host.h"

#include <cstdio>
#include <cstdlib>

#include "chip_flash.h"
#include "sim_device.h"
#include "sim_kernel.h"

namespace {

FlashModel* bound = nullptr;
SimTimeNs access_ns = 100;
uint32_t icache_invalidations = 0;

FlashModel* model() {
    if (!bound) {
        std::fprintf(stderr, "chip_flash: no flash model attached; call chip_flash_host_attach() first\n");
        std::abort();
    }
    return bound;
}

}  // namespace

void chip_flash_host_attach(FlashModel* m) {
    bound = m;
    icache_invalidations = 0;
}

FlashModel* chip_flash_host_model() { return bound; }
void chip_flash_host_restart_device(void*) { sim_kernel_end(SimKernelEndRestarted, "option bytes reloaded"); }

void chip_flash_host_set_access_ns(SimTimeNs ns) { access_ns = ns; }
uint32_t chip_flash_host_icache_invalidations() { return icache_invalidations; }

// A driver that finds BSY set spins on the status register until it clears.
// Spinning in steps of one access would cost the host millions of calls per
// page, so the wait is taken in one step, up to this much; the device time is
// the same to within one access.
constexpr SimTimeNs kLongestSpinStepNs = 1'000'000;

extern "C" uint32_t chip_flash_reg_read(uint32_t offset) {
    sim_time_spend_ns(access_ns);
    const uint32_t value = flash_model_read_register(model(), offset, sim_time_now_ns());
    if(offset == CHIP_FLASH_NSSR && (value & CHIP_FLASH_NSSR_BSY)) {
        const SimTimeNs remaining = flash_model_busy_remaining_ns(model(), sim_time_now_ns());
        sim_time_spend_ns(remaining < kLongestSpinStepNs ? remaining : kLongestSpinStepNs);
    }
    return value;
}

extern "C" void chip_flash_reg_write(uint32_t offset, uint32_t value) {
    sim_time_spend_ns(access_ns);
    flash_model_write_register(model(), offset, value, sim_time_now_ns());
}

extern "C" void chip_flash_store64(uint32_t address, uint64_t value) {
    for (uint32_t half = 0; half < 2; ++half) {
        sim_time_spend_ns(access_ns);
        const SimTimeNs stall = flash_model_store(model(), address + 4 * half, uint32_t(value >> (32 * half)), 4,
                                                  sim_time_now_ns());
        if (stall) sim_time_spend_ns(stall);
    }
}

extern "C" const volatile uint8_t* chip_flash_memory(uint32_t address, size_t length) {
    return flash_model_memory(model(), address, length);
}

extern "C" void chip_flash_icache_invalidate(void) {
    sim_time_spend_ns(access_ns);
    ++icache_invalidations;
}
