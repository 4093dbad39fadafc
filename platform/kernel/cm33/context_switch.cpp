// The two exception handlers that move task contexts: SVC starts the first task,
// PendSV switches. The hardware stacks r0-r3, r12, lr, pc, xPSR (and, lazily,
// s0-s15 and FPSCR for a task that used the FPU); these save the rest on the
// task's own stack: s16-s31 when the frame has FP state, r4-r11 and EXC_RETURN.
#include <stdint.h>

extern "C" {
uint32_t* port_switch_context(uint32_t* sp);
uint32_t* port_first_context(uint32_t exc_return);

__attribute__((naked)) void PendSV_Handler(void) {
    __asm__ volatile(
        "mrs r0, psp\n\t"
        "isb\n\t"
        "tst lr, #0x10\n\t"          // EXC_RETURN.FType clear: an FP frame, save the callee-saved half
        "it eq\n\t"
        "vstmdbeq r0!, {s16-s31}\n\t"   // also completes the lazy stacking of s0-s15
        "mov r2, lr\n\t"
        "stmdb r0!, {r2, r4-r11}\n\t"
        "bl port_switch_context\n\t"
        "ldmia r0!, {r2, r4-r11}\n\t"
        "tst r2, #0x10\n\t"
        "it eq\n\t"
        "vldmiaeq r0!, {s16-s31}\n\t"
        "msr psp, r0\n\t"
        "isb\n\t"
        "bx r2\n\t");
}

__attribute__((naked)) void SVC_Handler(void) {
    __asm__ volatile(
        "mov r0, lr\n\t"
        "bl port_first_context\n\t"
        "ldmia r0!, {r2, r4-r11}\n\t"
        "msr psp, r0\n\t"
        "isb\n\t"
        "bx r2\n\t");
}

// Starts the scheduler's first task; never returns. The main stack is given back
// whole to the interrupt handlers.
__attribute__((naked, noreturn)) void port_start_first_task(void) {
    __asm__ volatile(
        "ldr r0, =0xE000ED08\n\t"   // VTOR: the vector table's first word is the initial main stack
        "ldr r0, [r0]\n\t"
        "ldr r0, [r0]\n\t"
        "msr msp, r0\n\t"
        "movs r0, #0\n\t"          // CONTROL: main stack, no FP context, so SVC stacks no FP frame
        "msr control, r0\n\t"
        "isb\n\t"
        "cpsie i\n\t"
        "cpsie f\n\t"
        "dsb\n\t"
        "isb\n\t"
        "svc 0\n\t"
        "nop\n\t"
        ".ltorg\n\t");
}
}  // extern "C"
