// Target back end of the interrupt controller and the system control block's
// exception settings (chip_nvic.h).
#include "chip_nvic.h"

namespace {
// volatile makes each register access really happen, once and in program order.
volatile uint32_t& reg(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }
volatile uint8_t& reg8(uint32_t address) { return *reinterpret_cast<volatile uint8_t*>(address); }

constexpr uint32_t kIser = 0xE000E100, kIcer = 0xE000E180, kIcpr = 0xE000E280, kIpr = 0xE000E400;
constexpr uint32_t kShpr = 0xE000ED18;   // byte n - 4: exception n
constexpr uint32_t kShcsr = 0xE000ED24, kCfsr = 0xE000ED28, kMmfar = 0xE000ED34, kBfar = 0xE000ED38;
constexpr uint32_t kShcsrMemFaultEna = 1u << 16, kShcsrBusFaultEna = 1u << 17, kShcsrUsgFaultEna = 1u << 18;
constexpr uint32_t kPriorityShift = 4;   // the chip implements the top four bits

uint32_t word(uint32_t line) { return (line / 32) * 4; }
uint32_t bit(uint32_t line) { return 1u << (line % 32); }
}  // namespace

extern "C" {

// A plain write is enough: zero bits written to a set or clear register have no effect, so other
// lines keep their state.
void chip_nvic_enable(uint32_t line) { reg(kIser + word(line)) = bit(line); }

void chip_nvic_disable(uint32_t line) {
    reg(kIcer + word(line)) = bit(line);
    // Completes the write and flushes the pipeline, so the line's handler cannot start after the
    // return.
    __asm__ volatile("dsb\n\tisb" ::: "memory");
}

bool chip_nvic_is_enabled(uint32_t line) { return (reg(kIser + word(line)) & bit(line)) != 0; }
void chip_nvic_clear_pending(uint32_t line) { reg(kIcpr + word(line)) = bit(line); }
// One byte per line, so neighbours are untouched. Priority 5 is stored as 0x50; 16 would lose its
// top bit and become 0.
void chip_nvic_set_priority(uint32_t line, uint32_t priority) { reg8(kIpr + line) = uint8_t(priority << kPriorityShift); }
uint32_t chip_nvic_get_priority(uint32_t line) { return reg8(kIpr + line) >> kPriorityShift; }
void chip_nvic_barrier(void) { __asm__ volatile("dmb" ::: "memory"); }

// Takes exceptions 4 and up; exception 15 lands at 0xE000ED18 + 11.
void chip_nvic_set_system_priority(uint32_t exception_number, uint32_t priority) {
    reg8(kShpr + exception_number - 4) = uint8_t(priority << kPriorityShift);
}

ChipNvicFaultStatus chip_nvic_fault_status(void) {
    ChipNvicFaultStatus s;
    s.cfsr = reg(kCfsr);
    s.mmfar = reg(kMmfar);
    s.bfar = reg(kBfar);
    return s;
}

void chip_nvic_enable_fault_handlers(void) {
    // While these bits are clear, the three faults escalate to HardFault.
    reg(kShcsr) |= kShcsrMemFaultEna | kShcsrBusFaultEna | kShcsrUsgFaultEna;
    __asm__ volatile("dsb\n\tisb" ::: "memory");
}

}  // extern "C"
