#include "yora_hal_interrupt.h"

#include <stddef.h>

namespace {

constexpr uint32_t kIrqBase = 16;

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
    {61, "USART1"},       {62, "USART2"},       {63, "USART3"},       {64, "UART4"},
    {65, "UART5"},        {66, "LPUART1"},      {78, "SDMMC1"},       {106, "UCPD1"},
    {126, "USART6"},
};

}  // namespace

extern "C" const char* yora_hal_interrupt_get_name(uint32_t exception_number) {
    if(exception_number < kIrqBase) return kExceptionNames[exception_number];
    const uint32_t line = exception_number - kIrqBase;
    for(const IrqName& irq : kIrqNames) {
        if(irq.line == line) return irq.name;
    }
    return nullptr;
}
