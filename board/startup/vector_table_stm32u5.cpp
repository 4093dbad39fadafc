// The STM32U5's vector table: the system exceptions, then one entry per
// interrupt line; lines whose handler the system does not define stop in
// Default_Handler.
#include "startup.h"

extern "C" {
// An interrupt line without a handler of its own.
void Unhandled_IRQHandler(void) { Default_Handler(); }

#define YORA_WEAK_HANDLER(name) __attribute__((weak, alias("Unhandled_IRQHandler"))) void name(void);
YORA_WEAK_HANDLER(yora_hal_interrupt_dispatch)
YORA_WEAK_HANDLER(TAMP_IRQHandler)
YORA_WEAK_HANDLER(TIM5_IRQHandler)
YORA_WEAK_HANDLER(FPU_IRQHandler)
YORA_WEAK_HANDLER(EXTI0_IRQHandler)
YORA_WEAK_HANDLER(EXTI1_IRQHandler)
YORA_WEAK_HANDLER(EXTI2_IRQHandler)
YORA_WEAK_HANDLER(EXTI3_IRQHandler)
YORA_WEAK_HANDLER(EXTI4_IRQHandler)
YORA_WEAK_HANDLER(EXTI5_IRQHandler)
YORA_WEAK_HANDLER(EXTI6_IRQHandler)
YORA_WEAK_HANDLER(EXTI7_IRQHandler)
YORA_WEAK_HANDLER(EXTI8_IRQHandler)
YORA_WEAK_HANDLER(EXTI9_IRQHandler)
YORA_WEAK_HANDLER(EXTI10_IRQHandler)
YORA_WEAK_HANDLER(EXTI11_IRQHandler)
YORA_WEAK_HANDLER(EXTI12_IRQHandler)
YORA_WEAK_HANDLER(EXTI13_IRQHandler)
YORA_WEAK_HANDLER(EXTI14_IRQHandler)
YORA_WEAK_HANDLER(EXTI15_IRQHandler)
#undef YORA_WEAK_HANDLER
}

namespace {
constexpr int kInterruptLines = 141;
using Table = VectorTable<kInterruptLines>;

constexpr Table make_table() {
    Table t = system_vectors<kInterruptLines>();
    auto irq = [&t](int line) -> Vector& { return t.entries[kSystemVectors - 1 + line]; };
    for(int line = 0; line < kInterruptLines; line++) irq(line) = Unhandled_IRQHandler;
    // The board's dispatcher serves the lines of its interrupt slots.
    constexpr int dispatched[] = {78, 29, 30, 31, 32, 33, 34, 35, 36, 80, 81, 82, 83, 84, 85, 86, 87, 114,
                                  115, 116, 117, 118, 61, 62, 63, 126, 64, 65, 9, 66, 67, 68, 98, 110, 106, 73};
    for(int line : dispatched) irq(line) = yora_hal_interrupt_dispatch;
    irq(4) = TAMP_IRQHandler;
    irq(48) = TIM5_IRQHandler;
    irq(95) = FPU_IRQHandler;
    constexpr Vector exti[16] = {EXTI0_IRQHandler,  EXTI1_IRQHandler,  EXTI2_IRQHandler,  EXTI3_IRQHandler,
                                 EXTI4_IRQHandler,  EXTI5_IRQHandler,  EXTI6_IRQHandler,  EXTI7_IRQHandler,
                                 EXTI8_IRQHandler,  EXTI9_IRQHandler,  EXTI10_IRQHandler, EXTI11_IRQHandler,
                                 EXTI12_IRQHandler, EXTI13_IRQHandler, EXTI14_IRQHandler, EXTI15_IRQHandler};
    for(int i = 0; i < 16; i++) irq(11 + i) = exti[i];
    return t;
}
}  // namespace

// First in the image (the linker script keeps it at 0x20000000).
extern "C" {
extern const Table yora_vector_table;
__attribute__((section(".isr_vector"), used)) const Table yora_vector_table = make_table();
}
