// What a board's vector table needs from the start-up code: the reset handler,
// the system exceptions' handlers (weak, overridden by the kernel port and the
// board layer) and the layout of the table itself.
#pragma once
#include <stdint.h>

extern "C" {
extern uint32_t _estack;
void Reset_Handler(void);
void Default_Handler(void);
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void SecureFault_Handler(void);
void SVC_Handler(void);
void DebugMon_Handler(void);
void PendSV_Handler(void);
void SysTick_Handler(void);
}

using Vector = void (*)(void);
constexpr int kSystemVectors = 16;

// The initial main stack, then exceptions 1..15, then the interrupt lines.
template <int Lines>
struct VectorTable {
    const void* initial_stack;
    Vector entries[kSystemVectors - 1 + Lines];
};

template <int Lines>
constexpr VectorTable<Lines> system_vectors() {
    VectorTable<Lines> t{&_estack, {}};
    for(Vector& v : t.entries) v = Default_Handler;
    Vector* e = t.entries;   // e[n - 1]: exception n
    e[0] = Reset_Handler;
    e[1] = NMI_Handler;
    e[2] = HardFault_Handler;
    e[3] = MemManage_Handler;
    e[4] = BusFault_Handler;
    e[5] = UsageFault_Handler;
    e[6] = SecureFault_Handler;
    e[7] = e[8] = e[9] = nullptr;
    e[10] = SVC_Handler;
    e[11] = DebugMon_Handler;
    e[12] = nullptr;
    e[13] = PendSV_Handler;
    e[14] = SysTick_Handler;
    return t;
}
