// The interrupt controller on the simulated CPU. It lives inside the
// simulated CPU (like chip_core_host) so a kernel reset is a power-on for it.
#include "chip_nvic_host.h"

#include <utility>

#include "sim_device.h"

// The image's handlers, as its vector table names them: one dispatcher for
// every board-dispatched line and the fault handlers. Weak: a program
// without the board has none, and an interrupt then reaches nothing.
extern "C" {
__attribute__((weak)) void yora_hal_interrupt_dispatch(void);
__attribute__((weak)) void HardFault_Handler(void);
__attribute__((weak)) void MemManage_Handler(void);
__attribute__((weak)) void BusFault_Handler(void);
__attribute__((weak)) void UsageFault_Handler(void);
__attribute__((weak)) void NMI_Handler(void);
__attribute__((weak)) void TAMP_IRQHandler(void);
__attribute__((weak)) void FPU_IRQHandler(void);
}

namespace {

constexpr uint32_t kLines = 141;

struct Line {
    bool enabled = false;
    bool latched = false;   // raised while disabled
    uint32_t priority = 0;
};

struct Wiring {
    const char* name = nullptr;
    bool (*asserted)(void) = nullptr;
    bool own_vector = false;  // the line's own handler, not the dispatcher
};

Line lines[kLines];
Wiring wiring[kLines];
ChipNvicFaultStatus fault_status = {};
uint32_t system_priorities[16] = {};

void redeliver_if_asserted(uint32_t line) {
    if(wiring[line].asserted && wiring[line].asserted()) sim_irq_raise(line);
}

// The lines the vector table gives a handler of their own, as on the chip.
SimIrqHandler own_handler(uint32_t line) {
    switch(line) {
    case 4:
        return TAMP_IRQHandler;
    case 95:
        return FPU_IRQHandler;
    default:
        return nullptr;
    }
}

template <uint32_t L>
void entry() {
    if(!lines[L].enabled) {
        lines[L].latched = true;
        return;
    }
    if(SimIrqHandler own = own_handler(L)) {
        own();
    } else if(yora_hal_interrupt_dispatch) {
        yora_hal_interrupt_dispatch();
    }
    redeliver_if_asserted(L);
}

template <uint32_t... L>
constexpr SimIrqHandler entry_of(uint32_t line, std::integer_sequence<uint32_t, L...>) {
    constexpr SimIrqHandler table[] = {entry<L>...};
    return table[line];
}

SimIrqHandler entry_for(uint32_t line) { return entry_of(line, std::make_integer_sequence<uint32_t, kLines>{}); }

}  // namespace

void chip_nvic_host_connect(uint32_t line, const char* name, bool (*asserted)(void)) {
    if(line >= kLines) return;
    wiring[line] = {name, asserted};
}

void chip_nvic_host_own_vector(uint32_t line) {
    if(line < kLines) wiring[line].own_vector = true;
}

void chip_nvic_host_nmi() {
    if(NMI_Handler) sim_exception_take(2, NMI_Handler);
}

void chip_nvic_host_fault(uint32_t exception_number, const ChipNvicFaultStatus& status) {
    fault_status = status;
    SimIrqHandler handler = nullptr;
    switch(exception_number) {
    case 4:
        handler = MemManage_Handler;
        break;
    case 5:
        handler = BusFault_Handler;
        break;
    case 6:
        handler = UsageFault_Handler;
        break;
    default:
        handler = HardFault_Handler;
        exception_number = 3;
        break;
    }
    if(handler) sim_exception_take(exception_number, handler);
}

void chip_nvic_host_reset() {
    for(Line& l : lines) l = Line{};
    fault_status = {};
    for(uint32_t& p : system_priorities) p = 0;
}

extern "C" {

void chip_nvic_enable(uint32_t line) {
    if(line >= kLines) return;
    Line& l = lines[line];
    l.enabled = true;
    if(wiring[line].own_vector) return;
    sim_irq_attach(line, wiring[line].name, entry_for(line));
    if(l.latched) {
        l.latched = false;
        sim_irq_raise(line);
    } else {
        redeliver_if_asserted(line);
    }
}

void chip_nvic_disable(uint32_t line) {
    if(line < kLines) lines[line].enabled = false;
}

bool chip_nvic_is_enabled(uint32_t line) { return line < kLines && lines[line].enabled; }

void chip_nvic_clear_pending(uint32_t line) {
    if(line >= kLines) return;
    lines[line].latched = false;
    sim_irq_clear(line);
}

void chip_nvic_set_priority(uint32_t line, uint32_t priority) {
    if(line < kLines) lines[line].priority = priority & 15u;
}

uint32_t chip_nvic_get_priority(uint32_t line) { return line < kLines ? lines[line].priority : 0; }

void chip_nvic_barrier(void) {}

void chip_nvic_set_system_priority(uint32_t exception_number, uint32_t priority) {
    if(exception_number < 16) system_priorities[exception_number] = priority & 15u;
}

ChipNvicFaultStatus chip_nvic_fault_status(void) { return fault_status; }

void chip_nvic_enable_fault_handlers(void) {}

}  // extern "C"
