// The I2C1 controller as the bus service drives it: its registers and its
// kernel clock. On the target the calls are single volatile accesses; on the
// host they reach a model of the controller (platform/chip/host) that moves
// bytes to and from the devices on the bus at the bus's bit rate, so every
// wait the driver makes costs the device time the wires would.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CHIP_I2C1_BASE 0x40005400u

// Register offsets.
#define CHIP_I2C_CR1 0x00u
#define CHIP_I2C_CR2 0x04u
#define CHIP_I2C_OAR1 0x08u
#define CHIP_I2C_OAR2 0x0Cu
#define CHIP_I2C_TIMINGR 0x10u
#define CHIP_I2C_ISR 0x18u
#define CHIP_I2C_ICR 0x1Cu
#define CHIP_I2C_RXDR 0x24u
#define CHIP_I2C_TXDR 0x28u

// CR1
#define CHIP_I2C_CR1_PE (1u << 0)

// CR2
#define CHIP_I2C_CR2_SADD_MASK 0x3FFu
#define CHIP_I2C_CR2_RD_WRN (1u << 10)
#define CHIP_I2C_CR2_ADD10 (1u << 11)
#define CHIP_I2C_CR2_START (1u << 13)
#define CHIP_I2C_CR2_STOP (1u << 14)
#define CHIP_I2C_CR2_NBYTES_SHIFT 16u
#define CHIP_I2C_CR2_NBYTES_MASK (0xFFu << CHIP_I2C_CR2_NBYTES_SHIFT)
#define CHIP_I2C_CR2_RELOAD (1u << 24)
#define CHIP_I2C_CR2_AUTOEND (1u << 25)

// ISR (read-only; flags clear through ICR or by the data access they wait for)
#define CHIP_I2C_ISR_TXE (1u << 0)
#define CHIP_I2C_ISR_TXIS (1u << 1)
#define CHIP_I2C_ISR_RXNE (1u << 2)
#define CHIP_I2C_ISR_NACKF (1u << 4)
#define CHIP_I2C_ISR_STOPF (1u << 5)
#define CHIP_I2C_ISR_TC (1u << 6)
#define CHIP_I2C_ISR_TCR (1u << 7)
#define CHIP_I2C_ISR_BERR (1u << 8)
#define CHIP_I2C_ISR_ARLO (1u << 9)
#define CHIP_I2C_ISR_BUSY (1u << 15)

// ICR: write 1 to clear
#define CHIP_I2C_ICR_NACKCF (1u << 4)
#define CHIP_I2C_ICR_STOPCF (1u << 5)
#define CHIP_I2C_ICR_BERRCF (1u << 8)
#define CHIP_I2C_ICR_ARLOCF (1u << 9)
#define CHIP_I2C_ICR_ALL 0x3F38u

uint32_t chip_i2c1_reg_read(uint32_t offset);
void chip_i2c1_reg_write(uint32_t offset, uint32_t value);

// The controller's bus clock and reset are the board's bus gating
// (yora_hal_bus, APB1); its kernel clock is PCLK1, the reset choice.

#ifdef __cplusplus
}
#endif
