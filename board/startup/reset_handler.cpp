// The reset handler and the system exceptions' default handlers, shared by every
// board's image (the vector table is the board's: vector_table_stm32u5.cpp).
// The image runs in place, so there is nothing to copy but data onto itself.
#include <stdint.h>

#include "startup.h"

extern "C" {
extern uint32_t _sidata, _sdata, _edata;
extern uint32_t __bss_start__, __bss_end__;
void SystemInit(void);
void __libc_init_array(void);
int main(void);

// The runtime library's initialisation calls it; the image has no crt0 prologue.
void _init(void) {}

// Every exception without a handler of its own stops here.
void Default_Handler(void) {
    for(;;) {
    }
}

#define YORA_WEAK_HANDLER(name) __attribute__((weak, alias("Default_Handler"))) void name(void);
YORA_WEAK_HANDLER(NMI_Handler)
YORA_WEAK_HANDLER(HardFault_Handler)
YORA_WEAK_HANDLER(MemManage_Handler)
YORA_WEAK_HANDLER(BusFault_Handler)
YORA_WEAK_HANDLER(UsageFault_Handler)
YORA_WEAK_HANDLER(SecureFault_Handler)
YORA_WEAK_HANDLER(SVC_Handler)
YORA_WEAK_HANDLER(DebugMon_Handler)
YORA_WEAK_HANDLER(PendSV_Handler)
#undef YORA_WEAK_HANDLER

// 1. main stack, 2. SystemInit, 3. data (onto itself here), 4. bss word by word,
// 5. static constructors, 6. main, 7. stay should main return.
__attribute__((naked, noreturn)) void Reset_Handler(void) {
    __asm__ volatile(
        "ldr r0, =_estack\n\t"
        "mov sp, r0\n\t"
        "bl yora_reset_continue\n\t"
        ".ltorg\n\t");
}

__attribute__((noreturn, used)) void yora_reset_continue(void) {
    SystemInit();
    for(uint32_t *src = &_sidata, *dst = &_sdata; dst < &_edata;) *dst++ = *src++;
    for(volatile uint32_t* p = &__bss_start__; p < &__bss_end__;) *p++ = 0;
    __libc_init_array();
    main();
    for(;;) {
    }
}
}  // extern "C"

