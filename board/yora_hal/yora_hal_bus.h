// Peripheral clock gating: one value per peripheral of the chip, grouped by
// the bus it hangs on in the clock controller's register order, each mapped
// to its clock-enable and reset bit.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    // AHB1
    YoraHalBusGPDMA1 = 1,
    YoraHalBusCORDIC,
    YoraHalBusFMAC,
    YoraHalBusMDF1,
    YoraHalBusFLASH,
    YoraHalBusCRC,
    YoraHalBusTSC,
    YoraHalBusRAMCFG,
    YoraHalBusDMA2D,
    YoraHalBusGFXMMU,
    YoraHalBusGPU2D,
    YoraHalBusDCACHE2,
    YoraHalBusGTZC1,
    YoraHalBusBKPSRAM,
    YoraHalBusDCACHE1,
    // AHB2, first group
    YoraHalBusGPIOA = 16,
    YoraHalBusGPIOB,
    YoraHalBusGPIOC,
    YoraHalBusGPIOD,
    YoraHalBusGPIOE,
    YoraHalBusGPIOF,
    YoraHalBusGPIOG,
    YoraHalBusGPIOH,
    YoraHalBusGPIOI,
    YoraHalBusGPIOJ,
    YoraHalBusADC12,
    YoraHalBusDCMI_PSSI,
    YoraHalBusOTG,
    YoraHalBusOTGHSPHY,
    YoraHalBusAES,
    YoraHalBusHASH,
    YoraHalBusRNG,
    YoraHalBusPKA,
    YoraHalBusSAES,
    YoraHalBusOCTOSPIM,
    YoraHalBusOTFDEC1,
    YoraHalBusOTFDEC2,
    YoraHalBusSDMMC1,
    YoraHalBusSDMMC2,
    // AHB3
    YoraHalBusLPGPIO1 = 40,
    YoraHalBusPWR,
    YoraHalBusADC4,
    YoraHalBusDAC1,
    YoraHalBusLPDMA1,
    YoraHalBusADF1,
    YoraHalBusGTZC2,
    YoraHalBusSRAM4,
    // AHB2, second group
    YoraHalBusFSMC = 49,
    YoraHalBusOCTOSPI1,
    YoraHalBusOCTOSPI2,
    YoraHalBusHSPI1,
    YoraHalBusSRAM6,
    YoraHalBusSRAM5,
    // APB1
    YoraHalBusTIM2 = 55,
    YoraHalBusTIM3,
    YoraHalBusTIM4,
    YoraHalBusTIM5,
    YoraHalBusTIM6,
    YoraHalBusTIM7,
    YoraHalBusWWDG,
    YoraHalBusSPI2,
    YoraHalBusUSART2,
    YoraHalBusUSART3,
    YoraHalBusUART4,
    YoraHalBusUART5,
    YoraHalBusI2C1,
    YoraHalBusI2C2,
    YoraHalBusCRS,
    YoraHalBusUSART6,
    YoraHalBusI2C4,
    YoraHalBusLPTIM2,
    YoraHalBusI2C5,
    YoraHalBusI2C6,
    YoraHalBusFDCAN1,
    YoraHalBusUCPD1,
    // APB2
    YoraHalBusTIM1 = 79,
    YoraHalBusSPI1,
    YoraHalBusTIM8,
    YoraHalBusUSART1,
    YoraHalBusTIM15,
    YoraHalBusTIM16,
    YoraHalBusTIM17,
    YoraHalBusSAI1,
    YoraHalBusSAI2,
    // APB3
    YoraHalBusSYSCFG = 89,
    YoraHalBusSPI3,
    YoraHalBusLPUART1,
    YoraHalBusI2C3,
    YoraHalBusLPTIM1,
    YoraHalBusLPTIM3,
    YoraHalBusLPTIM4,
    YoraHalBusOPAMP,
    YoraHalBusCOMP,
    YoraHalBusVREF,
    YoraHalBusRTCAPB,
    YoraHalBusMAX = 100,
} YoraHalBus;

// Every APB peripheral into reset with its clock off (all four APB reset
// and enable registers), the state the gating checks start from.
void yora_hal_bus_init_early(void);
// The four APB groups back to their reset values: out of reset, clock off.
void yora_hal_bus_deinit_early(void);

// Each runs in a critical section. enable sets the clock, reads it back and
// releases the reset; disable asserts the reset and stops the clock; reset
// pulses the reset. An APB peripheral must be off and in reset to be enabled
// and on and out of reset to be disabled, else fatal; so is a value that
// names no peripheral.
void yora_hal_bus_enable(YoraHalBus bus);
void yora_hal_bus_disable(YoraHalBus bus);
void yora_hal_bus_reset(YoraHalBus bus);

#ifdef __cplusplus
}
#endif
