// The SPI controllers as the board layer drives them (SPI1 for the back
// display): their registers and their bus clocks. On the target the calls are
// single volatile accesses; on the host they reach a model of the controller
// (platform/chip/host) that shifts each byte out at the bus's bit rate and
// hands it to the device wired to the bus when its last bit has left, so a
// driver's wait for the end of a transfer costs the device time the wire
// would.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ChipSpi1 = 0,
    ChipSpi2 = 1,
    ChipSpiCount,
} ChipSpi;

#define CHIP_SPI1_BASE 0x40013000u
#define CHIP_SPI2_BASE 0x40003800u

// Register offsets.
#define CHIP_SPI_CR1 0x00u
#define CHIP_SPI_CR2 0x04u
#define CHIP_SPI_CFG1 0x08u
#define CHIP_SPI_CFG2 0x0Cu
#define CHIP_SPI_SR 0x14u
#define CHIP_SPI_IFCR 0x18u
#define CHIP_SPI_TXDR 0x20u

// CR1
#define CHIP_SPI_CR1_SPE (1u << 0)
#define CHIP_SPI_CR1_CSTART (1u << 9)
#define CHIP_SPI_CR1_SSI (1u << 12)

// CR2: the number of data frames of a transfer (0: endless)
#define CHIP_SPI_CR2_TSIZE_MASK 0xFFFFu

// CFG1
#define CHIP_SPI_CFG1_DSIZE_SHIFT 0u   // frame bits - 1
#define CHIP_SPI_CFG1_TXDMAEN (1u << 15)
#define CHIP_SPI_CFG1_MBR_SHIFT 28u    // kernel clock / 2^(MBR + 1)
#define CHIP_SPI_CFG1_MBR_MASK (7u << CHIP_SPI_CFG1_MBR_SHIFT)

// CFG2
#define CHIP_SPI_CFG2_COMM_TX (1u << 17)  // transmit only
#define CHIP_SPI_CFG2_MASTER (1u << 22)
#define CHIP_SPI_CFG2_LSBFRST (1u << 23)
#define CHIP_SPI_CFG2_CPHA (1u << 24)
#define CHIP_SPI_CFG2_CPOL (1u << 25)
#define CHIP_SPI_CFG2_SSM (1u << 26)

// SR (read-only; EOT and TXTF clear through IFCR)
#define CHIP_SPI_SR_TXP (1u << 1)   // room for a byte in the transmit FIFO
#define CHIP_SPI_SR_EOT (1u << 3)   // every frame of TSIZE has left
#define CHIP_SPI_SR_TXTF (1u << 4)  // every frame of TSIZE was written
#define CHIP_SPI_SR_TXC (1u << 12)  // nothing left to shift out

// IFCR: write 1 to clear
#define CHIP_SPI_IFCR_EOTC (1u << 3)
#define CHIP_SPI_IFCR_TXTFC (1u << 4)

uint32_t chip_spi_reg_read(ChipSpi spi, uint32_t offset);
void chip_spi_reg_write(ChipSpi spi, uint32_t offset, uint32_t value);
// An 8-bit write to the transmit data register (a 32-bit one would send four
// frames).
void chip_spi_write_byte(ChipSpi spi, uint8_t value);

// The controllers' bus clocks and resets are the board's bus gating
// (yora_hal_bus: SPI1 on APB2, SPI2 on APB1); both run from their undivided
// bus clock, the system clock.

#ifdef __cplusplus
}
#endif
