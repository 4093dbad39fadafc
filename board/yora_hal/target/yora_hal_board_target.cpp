// Board pieces that differ on the chip: the scheduler never comes back there.
#include "yora_hal.h"
#include "yora_hal_power.h"
#include "check.h"

extern "C" {

bool yora_hal_run_has_ended(void) {
    return false;
}
}  // extern "C"

namespace {
volatile uint32_t* reg32(uint32_t address) { return reinterpret_cast<volatile uint32_t*>(address); }
constexpr uint32_t kSysTickCtrl = 0xE000E010u;
constexpr uint32_t kNvicIcer = 0xE000E180u, kNvicIcpr = 0xE000E280u;
constexpr uint32_t kScbVtor = 0xE000ED08u;
constexpr uint32_t kPwrBdcr1 = 0x46020800u + 0x18u;  // BREN: backup RAM retention
// Vector table addresses indexed by the jump type; a value beyond YoraHalCortexJumpFlash falls
// back to the first entry.
constexpr uint32_t kJumpBases[] = {0x0BF90000u, 0x20000000u, 0x08000000u};
}  // namespace

extern "C" void yora_hal_cortex_jump(YoraHalCortexJump jump_type) {
    __asm volatile("cpsid i" ::: "memory");
    *reg32(kSysTickCtrl) = 0;
    // Sixteen registers of 32 bits cover 512 interrupt lines. Each is disabled and its pending
    // state dropped, so none fires in the new image once interrupts are back on.
    for(uint32_t i = 0; i < 16; ++i) {
        reg32(kNvicIcer)[i] = 0xFFFFFFFFu;
        reg32(kNvicIcpr)[i] = 0xFFFFFFFFu;
    }
    *reg32(kPwrBdcr1) &= ~1u;
    const uint32_t base = kJumpBases[jump_type <= YoraHalCortexJumpFlash ? jump_type : 0];
    *reg32(kScbVtor) = base;
    const uint32_t stack = reg32(base)[0];
    const uint32_t entry = reg32(base)[1];
    // The table's first word is the stack and its second the entry point, with bit 0 set for Thumb
    // state. One assembly block keeps compiled code from using the stack after it has moved.
    __asm volatile("msr msp, %0\n\tcpsie i\n\tbx %1" : : "r"(stack), "r"(entry | 1u) : "memory");
    yora_crash("Jump failed");
}
