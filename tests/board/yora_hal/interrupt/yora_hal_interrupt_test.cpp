// The board's interrupt dispatch on the simulated CPU's interrupt controller:
// an ISR set on a slot runs with its context when the slot's line fires, at
// the hardware priority of its level; a taken slot, a bad id or level, and a
// line firing into an empty slot are fatal; the fault handlers print the
// causes the fault status flags and crash with the fault's name.
#include "yora_hal_interrupt.h"

#include <gtest/gtest.h>

#include <string>

#include "chip_nvic.h"
#include "chip_nvic_host.h"
#include "device_run.h"
#include "sim_device.h"

namespace {

constexpr uint32_t kUsart1Line = 61;

// Globals, because an ISR is a plain function that cannot capture. They outlive a test, so one
// that counts calls must set the counter back first.
int calls = 0;
void* seen_context = nullptr;
void count_isr(void* context) {
    calls++;
    seen_context = context;
}

TEST(YoraHalInterrupt, AnIsrRunsWithItsContextWhenItsLineFires) {
    calls = 0;
    int context = 0;
    const DeviceRun r = device_run([&] {
        // A request raised before the ISR is set is stale: set_isr clears it.
        sim_irq_raise(kUsart1Line);
        yora_hal_interrupt_set_isr(YoraHalInterruptIdUsart1, count_isr, &context);
        // Still 0 after the slot was set and its line enabled, so the stale request was dropped
        // and not delivered late.
        EXPECT_EQ(calls, 0);
        sim_irq_raise(kUsart1Line);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(seen_context, &context);
        // Cleared: the line is off, and setting again works.
        yora_hal_interrupt_set_isr(YoraHalInterruptIdUsart1, nullptr, nullptr);
        EXPECT_FALSE(chip_nvic_is_enabled(kUsart1Line));
        // Raised while the line is off, so nothing runs. The next set_isr must drop this request
        // as well: the count then goes from 1 to 2 with the following raise, where a kept request
        // would make it 3.
        sim_irq_raise(kUsart1Line);
        EXPECT_EQ(calls, 1);
        yora_hal_interrupt_set_isr(YoraHalInterruptIdUsart1, count_isr, nullptr);
        sim_irq_raise(kUsart1Line);
        EXPECT_EQ(calls, 2);
        yora_hal_interrupt_set_isr(YoraHalInterruptIdUsart1, nullptr, nullptr);
    });
    EXPECT_EQ(r.end, SimKernelEndHalted) << r.crash();
}

// A lower hardware number is more urgent, so the level is subtracted: Lowest is -3 and gives 10 +
// 3 = 13, Highest is 3 and gives 7, KamiSama is 6 and gives 4.
TEST(YoraHalInterrupt, LevelsGiveTheHardwarePriorityTenMinusLevel) {
    struct Case {
        YoraHalInterruptId id;
        uint32_t line;
        YoraHalInterruptPriority level;
        uint32_t hardware;
    } cases[] = {
        {YoraHalInterruptIdSdMmc1, 78, YoraHalInterruptPriorityLowest, 13},
        {YoraHalInterruptIdGPDMA1Channel0, 29, YoraHalInterruptPriorityNormal, 10},
        {YoraHalInterruptIdGPDMA1Channel15, 87, YoraHalInterruptPriorityHighest, 7},
        {YoraHalInterruptIdLPTIM3, 98, YoraHalInterruptPriorityKamiSama, 4},
        {YoraHalInterruptIdUsart6, 126, YoraHalInterruptPriorityHigh, 9},
        {YoraHalInterruptIdUSBHS, 73, YoraHalInterruptPriorityLow, 11},
    };
    const DeviceRun r = device_run([&] {
        for(const Case& c : cases) {
            yora_hal_interrupt_set_isr_ex(c.id, c.level, count_isr, nullptr);
            EXPECT_TRUE(chip_nvic_is_enabled(c.line)) << c.line;
            EXPECT_EQ(chip_nvic_get_priority(c.line), c.hardware) << c.line;
            // The slot is emptied before the loop moves on, since an ISR may only be set on an
            // empty one.
            yora_hal_interrupt_set_isr(c.id, nullptr, nullptr);
        }
        // While the kernel runs, set_isr takes Normal.
        yora_hal_interrupt_set_isr(YoraHalInterruptIdUCPD1, count_isr, nullptr);
        EXPECT_EQ(chip_nvic_get_priority(106), 10u);
        yora_hal_interrupt_set_isr(YoraHalInterruptIdUCPD1, nullptr, nullptr);
    });
    EXPECT_EQ(r.end, SimKernelEndHalted) << r.crash();
    // Before the kernel runs it takes KamiSama, above the kernel's mask.
    sim_kernel_reset(nullptr);
    yora_hal_interrupt_set_isr(YoraHalInterruptIdUCPD1, count_isr, nullptr);
    // Priority 4 is more urgent than the 10 given while the kernel runs, so the same call yields a
    // different priority depending on when it is made. Code that needs a fixed one has to use
    // set_isr_ex.
    EXPECT_EQ(chip_nvic_get_priority(106), 4u);
    // This part runs outside device_run, so the slot is emptied by hand.
    yora_hal_interrupt_set_isr(YoraHalInterruptIdUCPD1, nullptr, nullptr);
}

TEST(YoraHalInterrupt, MisuseIsFatal) {
    struct Case {
        const char* what;
        void (*body)();
        const char* crash;
    } cases[] = {
        {"second ISR on a taken slot",
         [] {
             // The first call succeeds and takes the slot; the crash comes from the second, even
             // though function and context are the same.
             yora_hal_interrupt_set_isr(YoraHalInterruptIdUsart1, count_isr, nullptr);
             yora_hal_interrupt_set_isr(YoraHalInterruptIdUsart1, count_isr, nullptr);
         },
         "[CRASH][Tester] yora_check failed"},
        {"id 38", [] { yora_hal_interrupt_set_isr(YoraHalInterruptId(38), count_isr, nullptr); },
         "[CRASH][Tester] yora_check failed"},
        {"level 4",
         [] {
             // Level 4 lies between Highest (3) and KamiSama (6), so a check of the lowest and
             // highest values alone would let it through.
             yora_hal_interrupt_set_isr_ex(YoraHalInterruptIdUsart2, YoraHalInterruptPriority(4), count_isr, nullptr);
         },
         "[CRASH][Tester] yora_check failed"},
        {"a slot with no line on this chip",
         [] { yora_hal_interrupt_set_isr(YoraHalInterruptIdGPU2D, count_isr, nullptr); },
         "[CRASH][Tester] yora_check failed"},
        {"a line firing into an empty slot",
         [] {
             // The line is switched on directly at the controller, past set_isr, so the dispatcher
             // finds no ISR. The crash is then named after the interrupt, not after the Tester
             // thread.
             chip_nvic_enable(kUsart1Line);
             sim_irq_raise(kUsart1Line);
         },
         "[CRASH][ISR USART1] yora_check failed"},
    };
    DeviceRunOptions o;
    o.expect = SimKernelEndRestarted;
    for(const Case& c : cases) {
        const DeviceRun r = device_run(c.body, o);
        EXPECT_EQ(r.crash(), c.crash) << c.what;
    }
    // The next power-on starts with every slot empty again.
    const DeviceRun r = device_run([] {
        // The first case above crashed with this slot taken. If slots outlived a run, this call
        // would fail the check for a taken slot.
        yora_hal_interrupt_set_isr(YoraHalInterruptIdUsart1, count_isr, nullptr);
        yora_hal_interrupt_set_isr(YoraHalInterruptIdUsart1, nullptr, nullptr);
    });
    EXPECT_EQ(r.end, SimKernelEndHalted) << r.crash();
}

// The text between the fault's red banner and the crash report.
std::string fault_text(const std::string& log) {
    // The result starts with the banner itself, line break and colour code included. The crash
    // report opens with the same bytes, so if no fault text was printed both searches find the
    // same place and the result is empty.
    const size_t at = log.find("\r\n\33[0;31m");
    const size_t end = log.find("\r\n\33[0;31m[CRASH]");
    if(at == std::string::npos || end == std::string::npos || end < at) return "";
    return log.substr(at, end - at);
}

// The status holds the fault flags, then the memory fault address, then the bus fault address. An
// address is printed only when its valid flag is set: the instruction access case has address 0
// but no flag, and prints none. Address 0 is called a NULL dereference; for a memory fault at
// 0x20012340 the text points to the MPU. Causes come out in the handler's own order, so the usage
// fault lists division by zero first although the undefined instruction flag is written first
// here.
TEST(YoraHalInterrupt, FaultHandlersPrintTheFlaggedCausesAndCrash) {
    struct Case {
        uint32_t exception;
        ChipNvicFaultStatus status;
        const char* text;
        const char* crash;
    } cases[] = {
        {4, {CHIP_NVIC_CFSR_DACCVIOL | CHIP_NVIC_CFSR_MMARVALID, 0x0, 0},
         "\r\n\33[0;31mMem fault:\r\n - data access violation\r\n -- at 0x0\r\n -- NULL pointer dereference\33[0m",
         "[CRASH][ISR MemMgmt] MemManage"},
        {4, {CHIP_NVIC_CFSR_MSTKERR | CHIP_NVIC_CFSR_DACCVIOL | CHIP_NVIC_CFSR_MMARVALID, 0x20012340, 0},
         "\r\n\33[0;31mMem fault:\r\n - stacking for exception entry\r\n - data access violation\r\n"
         " -- at 0x20012340\r\n -- MPU fault, possibly stack overflow\33[0m",
         "[CRASH][ISR MemMgmt] MemManage"},
        {4, {CHIP_NVIC_CFSR_IACCVIOL, 0, 0}, "\r\n\33[0;31mMem fault:\r\n - instruction access violation\r\n\33[0m",
         "[CRASH][ISR MemMgmt] MemManage"},
        {5, {CHIP_NVIC_CFSR_PRECISERR | CHIP_NVIC_CFSR_BFARVALID, 0, 0x0},
         "\r\n\33[0;31mBus fault:\r\n - precise data access\r\n -- at 0x0\r\n -- NULL pointer dereference\33[0m",
         "[CRASH][ISR BusFault] BusFault"},
        {5, {CHIP_NVIC_CFSR_IMPRECISERR | CHIP_NVIC_CFSR_LSPERR, 0, 0},
         "\r\n\33[0;31mBus fault:\r\n - lazy stacking for exception entry\r\n - imprecise data access\r\n\33[0m",
         "[CRASH][ISR BusFault] BusFault"},
        {6, {CHIP_NVIC_CFSR_UNDEFINSTR | CHIP_NVIC_CFSR_DIVBYZERO | CHIP_NVIC_CFSR_STKOF, 0, 0},
         "\r\n\33[0;31mUsage fault\r\n - division by zero\r\n - stack overflow\r\n - undefined instruction\r\n\33[0m",
         "[CRASH][ISR UsageFault] UsageFault"},
    };
    DeviceRunOptions o;
    o.expect = SimKernelEndRestarted;
    for(const Case& c : cases) {
        // Each fault runs in its own device run, because the handler ends in a crash and does not
        // return to the body.
        const DeviceRun r = device_run([&] { chip_nvic_host_fault(c.exception, c.status); }, o);
        EXPECT_EQ(fault_text(r.log), c.text) << c.crash;
        EXPECT_EQ(r.crash(), c.crash);
    }
    // The hard fault is given an empty status, and only the name in its crash line is checked.
    const DeviceRun hard = device_run([] { chip_nvic_host_fault(3, {}); }, o);
    EXPECT_EQ(hard.crash(), "[CRASH][ISR HardFault] HardFault");
}

}  // namespace
