// The processor's fault handlers: each prints what the fault status registers
// flag, then crashes with the fault's name, so the crash report (and the
// boot-flag note) follows the causes. The same handlers run on the chip and on
// the simulated device, where a model reports a fault with its status.
#include <stdint.h>

#include "check.h"
#include "chip_nvic.h"
#include "log.h"
#include "yora_hal_fault.h"

namespace {

constexpr uint32_t kNullGuardEnd = 0x100000;   // the MPU's read-only region 0

struct Cause {
    uint32_t bit;
    const char* text;
};

constexpr Cause kMemCauses[] = {
    {CHIP_NVIC_CFSR_MLSPERR, " - lazy stacking for exception entry\r\n"},
    {CHIP_NVIC_CFSR_MSTKERR, " - stacking for exception entry\r\n"},
    {CHIP_NVIC_CFSR_MUNSTKERR, " - unstacking for exception return\r\n"},
    {CHIP_NVIC_CFSR_DACCVIOL, " - data access violation\r\n"},
    {CHIP_NVIC_CFSR_IACCVIOL, " - instruction access violation\r\n"},
};

constexpr Cause kBusCauses[] = {
    {CHIP_NVIC_CFSR_LSPERR, " - lazy stacking for exception entry\r\n"},
    {CHIP_NVIC_CFSR_STKERR, " - stacking for exception entry\r\n"},
    {CHIP_NVIC_CFSR_UNSTKERR, " - unstacking for exception return\r\n"},
    {CHIP_NVIC_CFSR_IMPRECISERR, " - imprecise data access\r\n"},
    {CHIP_NVIC_CFSR_PRECISERR, " - precise data access\r\n"},
    {CHIP_NVIC_CFSR_IBUSERR, " - instruction\r\n"},
};

constexpr Cause kUsageCauses[] = {
    {CHIP_NVIC_CFSR_DIVBYZERO, " - division by zero\r\n"},
    {CHIP_NVIC_CFSR_UNALIGNED, " - unaligned access\r\n"},
    {CHIP_NVIC_CFSR_STKOF, " - stack overflow\r\n"},
    {CHIP_NVIC_CFSR_NOCP, " - no coprocessor\r\n"},
    {CHIP_NVIC_CFSR_INVPC, " - invalid PC\r\n"},
    {CHIP_NVIC_CFSR_INVSTATE, " - invalid state\r\n"},
    {CHIP_NVIC_CFSR_UNDEFINSTR, " - undefined instruction\r\n"},
};

template <size_t N>
void print_causes(uint32_t cfsr, const Cause (&causes)[N]) {
    for(const Cause& c : causes) {
        if(cfsr & c.bit) yora_log_puts(c.text);
    }
}

void print_address(uint32_t address) {
    yora_log_puts(" -- at 0x");
    yora_log_puthex32(address);
    yora_log_puts("\r\n");
}

constexpr const char kColourReset[] = "\33[0m";

}  // namespace

extern "C" {

// Called by the interrupt set-up; it also keeps these handlers in the image
// over the start-up code's weak defaults.
void yora_hal_fault_handlers_enable(void) {
    chip_nvic_enable_fault_handlers();
}

void HardFault_Handler(void) {
    yora_crash("HardFault");
}

void MemManage_Handler(void) {
    const ChipNvicFaultStatus s = chip_nvic_fault_status();
    yora_log_puts("\r\n\33[0;31mMem fault:\r\n");
    print_causes(s.cfsr, kMemCauses);
    if(s.cfsr & CHIP_NVIC_CFSR_MMARVALID) {
        print_address(s.mmfar);
        yora_log_puts(s.mmfar < kNullGuardEnd ? " -- NULL pointer dereference"
                                              : " -- MPU fault, possibly stack overflow");
    }
    yora_log_puts(kColourReset);
    yora_crash("MemManage");
}

void BusFault_Handler(void) {
    const ChipNvicFaultStatus s = chip_nvic_fault_status();
    yora_log_puts("\r\n\33[0;31mBus fault:\r\n");
    print_causes(s.cfsr, kBusCauses);
    if(s.cfsr & CHIP_NVIC_CFSR_BFARVALID) {
        print_address(s.bfar);
        if(s.bfar == 0) yora_log_puts(" -- NULL pointer dereference");
    }
    yora_log_puts(kColourReset);
    yora_crash("BusFault");
}

void UsageFault_Handler(void) {
    const ChipNvicFaultStatus s = chip_nvic_fault_status();
    yora_log_puts("\r\n\33[0;31mUsage fault\r\n");
    print_causes(s.cfsr, kUsageCauses);
    yora_log_puts(kColourReset);
    yora_crash("UsageFault");
}

void FPU_IRQHandler(void) {
    yora_crash("FpuFault");
}

void DebugMon_Handler(void) {}

}  // extern "C"
