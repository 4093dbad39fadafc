// The STM32U5's vector table: the system exceptions, then one entry per
// interrupt line; lines whose handler the system does not define stop in
// Default_Handler.
#include "startup.h"

extern "C" {
// An interrupt line without a handler of its own.
void Unhandled_IRQHandler(void) { Default_Handler(); }

#define YORA_WEAK_HANDLER(name) __attribute__((weak, alias("Unhandled_IRQHandler"))) void name(void);
YORA_WEAK_HANDLER(RCC_IRQHandler)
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
YORA_WEAK_HANDLER(USART1_IRQHandler)
YORA_WEAK_HANDLER(USART2_IRQHandler)
YORA_WEAK_HANDLER(USART3_IRQHandler)
YORA_WEAK_HANDLER(UART4_IRQHandler)
YORA_WEAK_HANDLER(UART5_IRQHandler)
YORA_WEAK_HANDLER(USART6_IRQHandler)
YORA_WEAK_HANDLER(UCPD1_IRQHandler)
#undef YORA_WEAK_HANDLER
}

namespace {
constexpr int kInterruptLines = 141;
using Table = VectorTable<kInterruptLines>;

constexpr Table make_table() {
    Table t = system_vectors<kInterruptLines>();
    auto irq = [&t](int line) -> Vector& { return t.entries[kSystemVectors - 1 + line]; };
    for(int line = 0; line < kInterruptLines; line++) irq(line) = Unhandled_IRQHandler;
    irq(9) = RCC_IRQHandler;
    constexpr Vector exti[16] = {EXTI0_IRQHandler,  EXTI1_IRQHandler,  EXTI2_IRQHandler,  EXTI3_IRQHandler,
                                 EXTI4_IRQHandler,  EXTI5_IRQHandler,  EXTI6_IRQHandler,  EXTI7_IRQHandler,
                                 EXTI8_IRQHandler,  EXTI9_IRQHandler,  EXTI10_IRQHandler, EXTI11_IRQHandler,
                                 EXTI12_IRQHandler, EXTI13_IRQHandler, EXTI14_IRQHandler, EXTI15_IRQHandler};
    for(int i = 0; i < 16; i++) irq(11 + i) = exti[i];
    irq(61) = USART1_IRQHandler;
    irq(62) = USART2_IRQHandler;
    irq(63) = USART3_IRQHandler;
    irq(64) = UART4_IRQHandler;
    irq(65) = UART5_IRQHandler;
    irq(106) = UCPD1_IRQHandler;
    irq(126) = USART6_IRQHandler;
    return t;
}
}  // namespace

// First in the image (the linker script keeps it at 0x20000000).
extern "C" {
extern const Table yora_vector_table;
__attribute__((section(".isr_vector"), used)) const Table yora_vector_table = make_table();
}
