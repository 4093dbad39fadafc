/*
 * Turns a YoraHalBus value into one peripheral's clock-enable and reset bits and switches them in
 * a fixed order. The rows of kRows are folded at compile time into kGates, indexed by the enum
 * value, so a lookup is one checked array access. Enable, disable and reset change shared
 * registers by read, modify and write, and so run in critical sections. yora_hal_bus_init_early
 * must come before the first APB enable, because the checks there expect the peripheral to be in
 * reset and unclocked.
 */
#include "yora_hal_bus.h"

#include <array>

#include "check.h"
#include "chip_rcc.h"
#include "kernel.h"

namespace {

// The defaults describe an enum value without a peripheral. The enum has such gaps at 0, 48, 77,
// 78 and 88, and gate() recognises them by the zero rstr.
struct Gate {
    uint32_t rstr = 0;  // the group's reset register; 0: no peripheral here
    uint8_t bit = 0;
    bool resettable = true;  // memories, caches and a few others have no reset bit
    bool apb = false;
};

// The apb flag selects the strict state checks in enable and disable; AHB peripherals are switched
// without them.
struct Group {
    uint32_t rstr;
    bool apb;
};
constexpr Group kAhb1{CHIP_RCC_AHB1RSTR, false}, kAhb2{CHIP_RCC_AHB2RSTR1, false}, kAhb2b{CHIP_RCC_AHB2RSTR2, false},
    kAhb3{CHIP_RCC_AHB3RSTR, false}, kApb1{CHIP_RCC_APB1RSTR1, true}, kApb1b{CHIP_RCC_APB1RSTR2, true},
    kApb2{CHIP_RCC_APB2RSTR, true}, kApb3{CHIP_RCC_APB3RSTR, true};

struct Row {
    YoraHalBus bus;
    Group group;
    uint8_t bit;
    bool resettable = true;
};

// A peripheral left out here keeps the default gate, and using it is fatal. The order of rows does
// not matter, but a second row for the same peripheral would replace the first.
constexpr Row kRows[] = {
    {YoraHalBusGPDMA1, kAhb1, 0},       {YoraHalBusCORDIC, kAhb1, 1},         {YoraHalBusFMAC, kAhb1, 2},
    {YoraHalBusMDF1, kAhb1, 3},         {YoraHalBusFLASH, kAhb1, 8, false},   {YoraHalBusCRC, kAhb1, 12},
    {YoraHalBusTSC, kAhb1, 16},         {YoraHalBusRAMCFG, kAhb1, 17},        {YoraHalBusDMA2D, kAhb1, 18},
    {YoraHalBusGFXMMU, kAhb1, 19},      {YoraHalBusGPU2D, kAhb1, 20},         {YoraHalBusDCACHE2, kAhb1, 21, false},
    {YoraHalBusGTZC1, kAhb1, 24, false}, {YoraHalBusBKPSRAM, kAhb1, 28, false}, {YoraHalBusDCACHE1, kAhb1, 30, false},

    {YoraHalBusGPIOA, kAhb2, 0},        {YoraHalBusGPIOB, kAhb2, 1},          {YoraHalBusGPIOC, kAhb2, 2},
    {YoraHalBusGPIOD, kAhb2, 3},        {YoraHalBusGPIOE, kAhb2, 4},          {YoraHalBusGPIOF, kAhb2, 5},
    {YoraHalBusGPIOG, kAhb2, 6},        {YoraHalBusGPIOH, kAhb2, 7},          {YoraHalBusGPIOI, kAhb2, 8},
    {YoraHalBusGPIOJ, kAhb2, 9},        {YoraHalBusADC12, kAhb2, 10},         {YoraHalBusDCMI_PSSI, kAhb2, 12},
    {YoraHalBusOTG, kAhb2, 14},         {YoraHalBusOTGHSPHY, kAhb2, 15, false}, {YoraHalBusAES, kAhb2, 16},
    {YoraHalBusHASH, kAhb2, 17},        {YoraHalBusRNG, kAhb2, 18},           {YoraHalBusPKA, kAhb2, 19},
    {YoraHalBusSAES, kAhb2, 20},        {YoraHalBusOCTOSPIM, kAhb2, 21},      {YoraHalBusOTFDEC1, kAhb2, 23},
    {YoraHalBusOTFDEC2, kAhb2, 24},     {YoraHalBusSDMMC1, kAhb2, 27},        {YoraHalBusSDMMC2, kAhb2, 28},

    {YoraHalBusLPGPIO1, kAhb3, 0},      {YoraHalBusPWR, kAhb3, 2, false},     {YoraHalBusADC4, kAhb3, 5},
    {YoraHalBusDAC1, kAhb3, 6},         {YoraHalBusLPDMA1, kAhb3, 9},         {YoraHalBusADF1, kAhb3, 10},
    {YoraHalBusGTZC2, kAhb3, 12, false}, {YoraHalBusSRAM4, kAhb3, 31, false},

    {YoraHalBusFSMC, kAhb2b, 0},        {YoraHalBusOCTOSPI1, kAhb2b, 4},      {YoraHalBusOCTOSPI2, kAhb2b, 8},
    {YoraHalBusHSPI1, kAhb2b, 12},      {YoraHalBusSRAM6, kAhb2b, 30, false}, {YoraHalBusSRAM5, kAhb2b, 31, false},

    {YoraHalBusTIM2, kApb1, 0},         {YoraHalBusTIM3, kApb1, 1},           {YoraHalBusTIM4, kApb1, 2},
    {YoraHalBusTIM5, kApb1, 3},         {YoraHalBusTIM6, kApb1, 4},           {YoraHalBusTIM7, kApb1, 5},
    {YoraHalBusWWDG, kApb1, 11, false}, {YoraHalBusSPI2, kApb1, 14},          {YoraHalBusUSART2, kApb1, 17},
    {YoraHalBusUSART3, kApb1, 18},      {YoraHalBusUART4, kApb1, 19},         {YoraHalBusUART5, kApb1, 20},
    {YoraHalBusI2C1, kApb1, 21},        {YoraHalBusI2C2, kApb1, 22},          {YoraHalBusCRS, kApb1, 24},
    {YoraHalBusUSART6, kApb1, 25},      {YoraHalBusI2C4, kApb1b, 1},          {YoraHalBusLPTIM2, kApb1b, 5},
    {YoraHalBusI2C5, kApb1b, 6},        {YoraHalBusI2C6, kApb1b, 7},          {YoraHalBusFDCAN1, kApb1b, 9},
    {YoraHalBusUCPD1, kApb1b, 23},

    {YoraHalBusTIM1, kApb2, 11},        {YoraHalBusSPI1, kApb2, 12},          {YoraHalBusTIM8, kApb2, 13},
    {YoraHalBusUSART1, kApb2, 14},      {YoraHalBusTIM15, kApb2, 16},         {YoraHalBusTIM16, kApb2, 17},
    {YoraHalBusTIM17, kApb2, 18},       {YoraHalBusSAI1, kApb2, 21},          {YoraHalBusSAI2, kApb2, 22},

    {YoraHalBusSYSCFG, kApb3, 1},       {YoraHalBusSPI3, kApb3, 5},           {YoraHalBusLPUART1, kApb3, 6},
    {YoraHalBusI2C3, kApb3, 7},         {YoraHalBusLPTIM1, kApb3, 11},        {YoraHalBusLPTIM3, kApb3, 12},
    {YoraHalBusLPTIM4, kApb3, 13},      {YoraHalBusOPAMP, kApb3, 14},         {YoraHalBusCOMP, kApb3, 15},
    {YoraHalBusVREF, kApb3, 20},        {YoraHalBusRTCAPB, kApb3, 21, false},
};

// Runs in the compiler, so a row whose enum value lies outside the array breaks the build instead
// of writing past its end.
constexpr std::array<Gate, YoraHalBusMAX> make_gates() {
    std::array<Gate, YoraHalBusMAX> gates{};
    for(const Row& r : kRows) gates[r.bus] = Gate{r.group.rstr, r.bit, r.resettable, r.group.apb};
    return gates;
}
constexpr std::array<Gate, YoraHalBusMAX> kGates = make_gates();

const Gate& gate(YoraHalBus bus) {
    // The unsigned cast turns a negative value into a large one, so one comparison covers both
    // ends. It is tested first, which keeps the table from being read out of range.
    yora_check(uint32_t(bus) < YoraHalBusMAX && kGates[bus].rstr != 0);
    return kGates[bus];
}

uint32_t read(uint32_t offset) { return chip_rcc_read(ChipRccBlockRcc, offset); }
// set and clear are separate reads and writes, and one register serves many peripherals, so
// callers hold the critical section around them.
void set(uint32_t offset, uint32_t mask) { chip_rcc_write(ChipRccBlockRcc, offset, read(offset) | mask); }
void clear(uint32_t offset, uint32_t mask) { chip_rcc_write(ChipRccBlockRcc, offset, read(offset) & ~mask); }

// Each enable register lies at the same distance from its reset register and uses the same bit, so
// the table stores only the reset side.
uint32_t enr(const Gate& g) { return g.rstr + CHIP_RCC_ENR_FROM_RSTR; }
bool enabled(const Gate& g) { return (read(enr(g)) & (1u << g.bit)) != 0; }
// Always false for a peripheral without a reset bit. This lets the check in disable pass for it,
// while enable has to test resettable separately.
bool in_reset(const Gate& g) { return g.resettable && (read(g.rstr) & (1u << g.bit)) != 0; }

}  // namespace

extern "C" {

void yora_hal_bus_init_early(void) {
    for(uint32_t rstr : {CHIP_RCC_APB1RSTR1, CHIP_RCC_APB1RSTR2, CHIP_RCC_APB2RSTR, CHIP_RCC_APB3RSTR}) {
        // Reset is asserted before the clocks stop; the teardown below does the opposite, so no
        // peripheral runs in between.
        chip_rcc_write(ChipRccBlockRcc, rstr, 0xFFFFFFFFu);
        chip_rcc_write(ChipRccBlockRcc, rstr + CHIP_RCC_ENR_FROM_RSTR, 0);
    }
}

void yora_hal_bus_deinit_early(void) {
    for(uint32_t rstr : {CHIP_RCC_APB1RSTR1, CHIP_RCC_APB1RSTR2, CHIP_RCC_APB2RSTR, CHIP_RCC_APB3RSTR}) {
        chip_rcc_write(ChipRccBlockRcc, rstr + CHIP_RCC_ENR_FROM_RSTR, 0);
        chip_rcc_write(ChipRccBlockRcc, rstr, 0);
    }
}

void yora_hal_bus_enable(YoraHalBus bus) {
    const Gate& g = gate(bus);
    const uint32_t mask = 1u << g.bit;
    YORA_CRITICAL_ENTER();
    // For SPI1, bit 12 of the APB2 group, the mask is 0x1000: its clock bit must be clear and its
    // reset bit set. Enabling it twice is therefore fatal, while a GPIO port, on AHB, may be
    // enabled again.
    if(g.apb) yora_check(!enabled(g) && (in_reset(g) || !g.resettable));
    set(enr(g), mask);
    // The read-back lets the clock reach the peripheral before its reset ends.
    (void)read(enr(g));
    if(g.resettable) clear(g.rstr, mask);
    YORA_CRITICAL_EXIT();
}

void yora_hal_bus_disable(YoraHalBus bus) {
    const Gate& g = gate(bus);
    const uint32_t mask = 1u << g.bit;
    YORA_CRITICAL_ENTER();
    if(g.apb) yora_check(enabled(g) && !in_reset(g));
    // Reset loses the peripheral's register contents, so a driver must configure it again after
    // the next enable. One without a reset bit only loses its clock.
    if(g.resettable) set(g.rstr, mask);
    clear(enr(g), mask);
    YORA_CRITICAL_EXIT();
}

// Leaves the clock as it is and does nothing for a peripheral without a reset bit. Meant for one
// that is enabled: the pulse ends with the reset released, and an APB peripheral that was off
// would then fail the check in its next enable.
void yora_hal_bus_reset(YoraHalBus bus) {
    const Gate& g = gate(bus);
    const uint32_t mask = 1u << g.bit;
    YORA_CRITICAL_ENTER();
    if(g.resettable) {
        set(g.rstr, mask);
        clear(g.rstr, mask);
    }
    YORA_CRITICAL_EXIT();
}

}  // extern "C"
