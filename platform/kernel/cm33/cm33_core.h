// The Cortex-M33 system registers the kernel port uses (ARMv8-M mainline with
// the FPU), and the special-register instructions. Target-only.
#pragma once
#include <stdint.h>

namespace cm33 {

inline volatile uint32_t& reg(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }

constexpr uint32_t kIcsr = 0xE000ED04;
constexpr uint32_t kIcsrPendSvSet = 1u << 28;
constexpr uint32_t kShpr2 = 0xE000ED1C;   // SVCall priority in bits 31:24
constexpr uint32_t kShpr3 = 0xE000ED20;   // PendSV 23:16, SysTick 31:24
constexpr uint32_t kSysTickCtrl = 0xE000E010;
constexpr uint32_t kSysTickLoad = 0xE000E014;
constexpr uint32_t kSysTickVal = 0xE000E018;
constexpr uint32_t kSysTickEnable = 1u << 0, kSysTickInterrupt = 1u << 1, kSysTickCoreClock = 1u << 2;
constexpr uint32_t kFpccr = 0xE000EF34;
constexpr uint32_t kFpccrAspen = 1u << 31, kFpccrLspen = 1u << 30;   // automatic and lazy FP state preservation

// Lowest urgency: the switch waits for every interrupt handler to finish.
constexpr uint8_t kKernelInterruptPriority = 0xF0;

inline uint32_t ipsr() {
    uint32_t v;
    __asm__ volatile("mrs %0, ipsr" : "=r"(v));
    return v;
}
inline uint32_t primask() {
    uint32_t v;
    __asm__ volatile("mrs %0, primask" : "=r"(v));
    return v;
}
inline uint32_t basepri() {
    uint32_t v;
    __asm__ volatile("mrs %0, basepri" : "=r"(v));
    return v;
}
inline void set_basepri(uint32_t v) { __asm__ volatile("msr basepri, %0\n\tisb" ::"r"(v) : "memory"); }
// Raises the mask only (BASEPRI_MAX never lowers it), so nested raises keep the stricter one.
inline void raise_basepri(uint32_t v) { __asm__ volatile("msr basepri_max, %0\n\tisb" ::"r"(v) : "memory"); }
inline void set_psplim(uint32_t v) { __asm__ volatile("msr psplim, %0" ::"r"(v) : "memory"); }
inline void barrier() { __asm__ volatile("dsb\n\tisb" ::: "memory"); }
inline void pend_switch() {
    reg(kIcsr) = kIcsrPendSvSet;
    barrier();
}

}  // namespace cm33
