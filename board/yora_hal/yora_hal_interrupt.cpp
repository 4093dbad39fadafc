/*
 * Routes the chip's interrupt lines to ISRs registered at run time. A caller names a slot, a table
 * gives its line, and the ISR and context are stored before that line is enabled. On an interrupt
 * the dispatcher turns the active exception number into a line, finds the slot through a reverse
 * table built at compile time, and calls the stored ISR. The TAMP and FPU lines have no slot: the
 * init enables them for handlers of their own.
 */
#include "yora_hal_interrupt.h"

#include <stddef.h>

#include "check.h"
#include "chip_nvic.h"
#include "chip_rcc.h"
#include "chip_core.h"
#include "kernel.h"
#include "log.h"
#include "yora_hal_fault.h"

namespace {

constexpr uint32_t kIrqBase = 16;

// Indexed by exception number; a null entry is returned as it is by yora_hal_interrupt_get_name().
constexpr const char* kExceptionNames[kIrqBase] = {
    nullptr,    "Reset",    "NMI",     "HardFault", "MemMgmt", "BusFault", "UsageFault", "SecureFault",
    nullptr,    nullptr,    nullptr,   "SVC",       "DebugMon", nullptr,   "PendSV",     "SysTick",
};

struct IrqName {
    uint32_t line;
    const char* name;
};

// The lines this system drives or may take, by the chip's numbering.
constexpr IrqName kIrqNames[] = {
    {0, "WWDG"},          {1, "PVD_PVM"},       {2, "RTC"},           {3, "RTC_S"},
    {4, "TAMP"},          {5, "RAMCFG"},        {6, "FLASH"},         {7, "FLASH_S"},
    {8, "GTZC"},          {9, "RCC"},           {10, "RCC_S"},        {11, "EXTI0"},
    {12, "EXTI1"},        {13, "EXTI2"},        {14, "EXTI3"},        {15, "EXTI4"},
    {16, "EXTI5"},        {17, "EXTI6"},        {18, "EXTI7"},        {19, "EXTI8"},
    {20, "EXTI9"},        {21, "EXTI10"},       {22, "EXTI11"},       {23, "EXTI12"},
    {24, "EXTI13"},       {25, "EXTI14"},       {26, "EXTI15"},       {27, "IWDG"},
    {29, "GPDMA1_CH0"},   {30, "GPDMA1_CH1"},   {31, "GPDMA1_CH2"},   {32, "GPDMA1_CH3"},
    {33, "GPDMA1_CH4"},   {34, "GPDMA1_CH5"},   {35, "GPDMA1_CH6"},   {36, "GPDMA1_CH7"},
    {48, "TIM5"},         {55, "I2C1_EV"},      {56, "I2C1_ER"},      {59, "SPI1"},
    {60, "SPI2"},         {61, "USART1"},       {62, "USART2"},       {63, "USART3"},
    {64, "UART4"},        {65, "UART5"},        {66, "LPUART1"},      {67, "LPTIM1"},
    {68, "LPTIM2"},       {73, "OTG_HS"},       {76, "OCTOSPI1"},     {78, "SDMMC1"},
    {80, "GPDMA1_CH8"},   {81, "GPDMA1_CH9"},   {82, "GPDMA1_CH10"},  {83, "GPDMA1_CH11"},
    {84, "GPDMA1_CH12"},  {85, "GPDMA1_CH13"},  {86, "GPDMA1_CH14"},  {87, "GPDMA1_CH15"},
    {90, "SAI1"},         {94, "RNG"},          {95, "FPU"},          {98, "LPTIM3"},
    {106, "UCPD1"},       {110, "LPTIM4"},      {114, "LPDMA1_CH0"},  {115, "LPDMA1_CH1"},
    {116, "LPDMA1_CH2"},  {117, "LPDMA1_CH3"},  {118, "DMA2D"},       {126, "USART6"},
};

// Marks a slot that has an id but no line: registering on it is fatal, and the deinit skips it.
constexpr uint32_t kNoLine = 0xFFFFFFFFu;

// The chip's line of each slot, in slot order.
constexpr uint32_t kSlotLines[YoraHalInterruptIdMax] = {
    78,                                      // SDMMC1
    29,  30,  31,  32,  33,  34,  35,  36,   // GPDMA1 channels 0-7
    80,  81,  82,  83,  84,  85,  86,  87,   // GPDMA1 channels 8-15
    114, 115, 116, 117,                      // LPDMA1 channels 0-3
    118,                                     // DMA2D
    kNoLine, kNoLine,                        // GPU2D and its error: not on this chip
    61,  62,  63,  126, 64,  65,             // USART1, 2, 3, 6, UART4, 5
    9,   66,                                 // RCC, LPUART1
    67,  68,  98,  110,                      // LPTIM1-4
    106, 73,                                 // UCPD1, USB OTG_HS
};

constexpr uint32_t kChipLines = 141;
// Cannot clash with a real slot, as ids stay below 38.
constexpr uint8_t kNoSlot = 0xFF;

struct SlotOfLine {
    uint8_t slot[kChipLines];
};

constexpr SlotOfLine make_slot_of_line() {
    SlotOfLine t{};
    for(uint8_t& s : t.slot) s = kNoSlot;
    for(uint32_t id = 0; id < YoraHalInterruptIdMax; id++) {
        if(kSlotLines[id] != kNoLine) t.slot[kSlotLines[id]] = uint8_t(id);
    }
    return t;
}
constexpr SlotOfLine kSlotOfLine = make_slot_of_line();

// A null isr means the slot is empty.
struct Slot {
    YoraHalInterruptISR isr;
    void* context;
};

// Written by set_isr before its line is enabled; read by the dispatcher.
Slot slots[YoraHalInterruptIdMax];

// Levels 4 and 5 are refused: they fall in the gap between Highest (3) and KamiSama (6).
bool level_is_valid(YoraHalInterruptPriority level) {
    return (level >= YoraHalInterruptPriorityLowest && level <= YoraHalInterruptPriorityHighest) ||
           level == YoraHalInterruptPriorityKamiSama;
}

constexpr uint32_t kHardwarePriorityBase = 10;
constexpr uint32_t kExceptionPendSV = 14;
constexpr uint32_t kLineTamp = 4;
constexpr uint32_t kLineFpu = 95;
constexpr uint32_t kLowestPriority = 15;

}  // namespace

extern "C" {

void yora_hal_interrupt_init(void) {
    // Priority 0 is the most urgent, ahead of the slots, whose levels map to 4 and 7 to 13.
    chip_nvic_set_priority(kLineTamp, 0);
    chip_nvic_clear_pending(kLineTamp);
    chip_nvic_enable(kLineTamp);
    // At the lowest priority PendSV waits until no other interrupt is being served, so a task
    // switch never cuts into an ISR.
    chip_nvic_set_system_priority(kExceptionPendSV, kLowestPriority);
    chip_nvic_set_priority(kLineFpu, kLowestPriority);
    chip_nvic_clear_pending(kLineFpu);
    chip_nvic_enable(kLineFpu);
    // A rounding or an overflow in the floating-point code is no fault.
    chip_rcc_write(ChipRccBlockSyscfg, CHIP_SYSCFG_FPUIMR,
                   chip_rcc_read(ChipRccBlockSyscfg, CHIP_SYSCFG_FPUIMR) & ~CHIP_SYSCFG_FPUIMR_ALL);
    yora_hal_fault_handlers_enable();
    YORA_LOG_I("YoraHalInterrupt", "Init OK");
}

void yora_hal_interrupt_set_isr_ex(
    YoraHalInterruptId id,
    YoraHalInterruptPriority priority,
    YoraHalInterruptISR isr,
    void* context) {
    yora_check(uint32_t(id) < YoraHalInterruptIdMax);
    yora_check(level_is_valid(priority));
    const uint32_t line = kSlotLines[id];
    yora_check(line != kNoLine);
    Slot& slot = slots[id];
    if(isr) {
        // To replace an ISR, first empty the slot with a null one.
        yora_check(slot.isr == nullptr);
        slot.context = context;
        slot.isr = isr;
        // The stored ISR must be visible before the line can fire, or the dispatcher could find an
        // empty slot.
        chip_nvic_barrier();
        chip_nvic_clear_pending(line);
        // A lower number is more urgent: level 3 gives 7, level 6 gives 4. Level -3 becomes
        // 0xFFFFFFFD, and the unsigned subtraction wraps to the intended 13.
        chip_nvic_set_priority(line, kHardwarePriorityBase - uint32_t(int32_t(priority)));
        chip_nvic_enable(line);
    } else {
        // The line goes quiet before its slot is emptied, since the dispatcher crashes on a null
        // ISR.
        chip_nvic_disable(line);
        chip_nvic_clear_pending(line);
        slot.isr = nullptr;
        slot.context = nullptr;
        chip_nvic_barrier();
    }
}

void yora_hal_interrupt_set_isr(YoraHalInterruptId id, YoraHalInterruptISR isr, void* context) {
    yora_hal_interrupt_set_isr_ex(
        id, yora_kernel_is_running() ? YoraHalInterruptPriorityNormal : YoraHalInterruptPriorityKamiSama, isr,
        context);
}

void yora_hal_interrupt_dispatch(void) {
    const uint32_t line = chip_core_active_exception() - kIrqBase;
    const uint8_t id = line < kChipLines ? kSlotOfLine.slot[line] : kNoSlot;
    yora_check(id != kNoSlot);
    const Slot& slot = slots[id];
    yora_check(slot.isr);
    slot.isr(slot.context);
}

void yora_hal_interrupt_deinit(void) {
    for(uint32_t id = 0; id < YoraHalInterruptIdMax; id++) {
        if(kSlotLines[id] == kNoLine) continue;
        chip_nvic_disable(kSlotLines[id]);
        chip_nvic_clear_pending(kSlotLines[id]);
        // Emptying the slot lets yora_hal_interrupt_set_isr_ex() accept a new ISR for it later.
        slots[id] = Slot{};
    }
}

}  // extern "C"

extern "C" const char* yora_hal_interrupt_get_name(uint32_t exception_number) {
    if(exception_number < kIrqBase) return kExceptionNames[exception_number];
    const uint32_t line = exception_number - kIrqBase;
    for(const IrqName& irq : kIrqNames) {
        if(irq.line == line) return irq.name;
    }
    return nullptr;
}
