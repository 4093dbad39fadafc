// The chip's USART/UART peripherals as the serial driver drives them: their
// registers, the kernel-clock selection and bus clock of each, and the
// interrupt entry of each port.
//
// On the target the register calls are single volatile accesses at the
// peripheral's base; on the host they reach the USART model (sim/models/usart)
// bound to that port. The seam stays at register level so the code above it is
// the code that runs on the chip: enables, acknowledges, FIFO flags and waits
// are the driver's job. Every access costs CPU time on the device clock.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ChipUsart1 = 0,
    ChipUsart2 = 1,
    ChipUsart3 = 2,
    ChipUart4 = 3,
    ChipUart5 = 4,
    ChipUsart6 = 5,
    ChipUsartCount = 6,
} ChipUsart;

// Register offsets from a port's base.
#define CHIP_USART_CR1 0x00u
#define CHIP_USART_CR2 0x04u
#define CHIP_USART_CR3 0x08u
#define CHIP_USART_BRR 0x0Cu    // taken only while CR1.UE is clear
#define CHIP_USART_RQR 0x18u    // write-only requests
#define CHIP_USART_ISR 0x1Cu
#define CHIP_USART_ICR 0x20u    // write 1 to clear
#define CHIP_USART_RDR 0x24u
#define CHIP_USART_TDR 0x28u
#define CHIP_USART_PRESC 0x2Cu  // taken only while CR1.UE is clear

// CR1
#define CHIP_USART_CR1_UE (1u << 0)
#define CHIP_USART_CR1_RE (1u << 2)
#define CHIP_USART_CR1_TE (1u << 3)
#define CHIP_USART_CR1_RXFNEIE (1u << 5)
#define CHIP_USART_CR1_TCIE (1u << 6)
#define CHIP_USART_CR1_PEIE (1u << 8)
#define CHIP_USART_CR1_PS (1u << 9)
#define CHIP_USART_CR1_PCE (1u << 10)
#define CHIP_USART_CR1_M0 (1u << 12)
#define CHIP_USART_CR1_OVER8 (1u << 15)  // taken only while UE is clear
#define CHIP_USART_CR1_M1 (1u << 28)
#define CHIP_USART_CR1_FIFOEN (1u << 29)

// CR2
#define CHIP_USART_CR2_STOP_SHIFT 12u
#define CHIP_USART_CR2_STOP_MASK (3u << CHIP_USART_CR2_STOP_SHIFT)
#define CHIP_USART_CR2_ABREN (1u << 20)
#define CHIP_USART_CR2_ABRMOD_SHIFT 21u
#define CHIP_USART_CR2_ABRMOD_MASK (3u << CHIP_USART_CR2_ABRMOD_SHIFT)

// CR3
#define CHIP_USART_CR3_EIE (1u << 0)
#define CHIP_USART_CR3_RTSE (1u << 8)
#define CHIP_USART_CR3_CTSE (1u << 9)
#define CHIP_USART_CR3_RXFTCFG_SHIFT 25u
#define CHIP_USART_CR3_RXFTCFG_MASK (7u << CHIP_USART_CR3_RXFTCFG_SHIFT)
#define CHIP_USART_CR3_TXFTCFG_SHIFT 29u
#define CHIP_USART_CR3_TXFTCFG_MASK (7u << CHIP_USART_CR3_TXFTCFG_SHIFT)

// RQR
#define CHIP_USART_RQR_ABRRQ (1u << 0)
#define CHIP_USART_RQR_RXFRQ (1u << 3)
#define CHIP_USART_RQR_TXFRQ (1u << 4)

// ISR
#define CHIP_USART_ISR_PE (1u << 0)
#define CHIP_USART_ISR_FE (1u << 1)
#define CHIP_USART_ISR_NE (1u << 2)
#define CHIP_USART_ISR_ORE (1u << 3)
#define CHIP_USART_ISR_RXFNE (1u << 5)
#define CHIP_USART_ISR_TC (1u << 6)
#define CHIP_USART_ISR_TXFNF (1u << 7)
#define CHIP_USART_ISR_ABRE (1u << 14)
#define CHIP_USART_ISR_ABRF (1u << 15)
#define CHIP_USART_ISR_TEACK (1u << 21)
#define CHIP_USART_ISR_REACK (1u << 22)
#define CHIP_USART_ISR_TXFE (1u << 23)

// ICR
#define CHIP_USART_ICR_PECF (1u << 0)
#define CHIP_USART_ICR_FECF (1u << 1)
#define CHIP_USART_ICR_NECF (1u << 2)
#define CHIP_USART_ICR_ORECF (1u << 3)
#define CHIP_USART_ICR_TCCF (1u << 6)

#define CHIP_USART_FIFO_DEPTH 8u

uint32_t chip_usart_reg_read(ChipUsart port, uint32_t offset);
void chip_usart_reg_write(ChipUsart port, uint32_t offset, uint32_t value);

// Kernel clock selection of a port in the clock controller's configuration
// register (1 = system clock). Its bus clock and reset are the board's bus
// gating (yora_hal_bus).
void chip_usart_clock_select(ChipUsart port, uint32_t selection);
// The frequency the port's kernel clock runs at for a selection.
uint32_t chip_usart_kernel_clock_hz(ChipUsart port);

#ifdef __cplusplus
}
#endif
