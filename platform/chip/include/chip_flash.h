// The embedded flash controller as the system drives it: its non-secure
// registers, the stores that program the flash, and the places where flash
// memory, the one-time-programmable area and the flash-size word are read.
//
// On the target the calls are single volatile accesses at the addresses below;
// on the host they reach the flash controller model (platform/chip/host). The
// seam stays at register level so that the code above it is the code that runs
// on the chip: every key, flag and wait is the driver's job, not this layer's.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Memory map.
#define CHIP_FLASH_BASE 0x08000000u
#define CHIP_FLASH_PAGE_SIZE 8192u
#define CHIP_FLASH_QUAD_WORD_SIZE 16u
#define CHIP_FLASH_BURST_SIZE 128u
#define CHIP_FLASH_OTP_BASE 0x0BFA0000u
#define CHIP_FLASH_OTP_SIZE 512u
// 16-bit flash size in KiB, written by the chip maker; 0 or 0xFFFF when absent.
#define CHIP_FLASH_SIZE_WORD_ADDRESS 0x0BFA07A0u
#define CHIP_FLASH_REGISTERS_BASE 0x40022000u

// Register offsets from CHIP_FLASH_REGISTERS_BASE.
#define CHIP_FLASH_NSKEYR 0x08u   // write-only: unlock keys for NSCR
#define CHIP_FLASH_OPTKEYR 0x10u  // write-only: unlock keys for the option bytes
#define CHIP_FLASH_NSSR 0x20u     // status; flags clear by writing 1
#define CHIP_FLASH_NSCR 0x28u     // control; writes ignored while LOCK is set
#define CHIP_FLASH_OPTR 0x40u     // option register; writable while OPTLOCK is clear

#define CHIP_FLASH_KEY1 0x45670123u
#define CHIP_FLASH_KEY2 0xCDEF89ABu
#define CHIP_FLASH_OPTKEY1 0x08192A3Bu
#define CHIP_FLASH_OPTKEY2 0x4C5D6E7Fu

// NSSR
#define CHIP_FLASH_NSSR_EOP (1u << 0)
#define CHIP_FLASH_NSSR_OPERR (1u << 1)
#define CHIP_FLASH_NSSR_PROGERR (1u << 3)
#define CHIP_FLASH_NSSR_WRPERR (1u << 4)
#define CHIP_FLASH_NSSR_PGAERR (1u << 5)
#define CHIP_FLASH_NSSR_SIZERR (1u << 6)
#define CHIP_FLASH_NSSR_PGSERR (1u << 7)
#define CHIP_FLASH_NSSR_ERRORS 0xFAu
#define CHIP_FLASH_NSSR_OPTWERR (1u << 13)
#define CHIP_FLASH_NSSR_BSY (1u << 16)
#define CHIP_FLASH_NSSR_WDW (1u << 17)

// NSCR
#define CHIP_FLASH_NSCR_PG (1u << 0)
#define CHIP_FLASH_NSCR_PER (1u << 1)
#define CHIP_FLASH_NSCR_PNB_SHIFT 3u
#define CHIP_FLASH_NSCR_PNB_MASK (0xFFu << CHIP_FLASH_NSCR_PNB_SHIFT)
#define CHIP_FLASH_NSCR_BKER (1u << 11)
#define CHIP_FLASH_NSCR_BWR (1u << 14)
#define CHIP_FLASH_NSCR_STRT (1u << 16)
#define CHIP_FLASH_NSCR_OPTSTRT (1u << 17)
#define CHIP_FLASH_NSCR_EOPIE (1u << 24)
#define CHIP_FLASH_NSCR_OBL_LAUNCH (1u << 27)
#define CHIP_FLASH_NSCR_OPTLOCK (1u << 30)
#define CHIP_FLASH_NSCR_LOCK (1u << 31)

// OPTR
#define CHIP_FLASH_OPTR_PA15_PUPEN (1u << 28)

uint32_t chip_flash_reg_read(uint32_t offset);
void chip_flash_reg_write(uint32_t offset, uint32_t value);

// One 64-bit store into flash or OTP memory (two word writes on the bus, in
// address order). What the controller makes of it depends on NSCR.
void chip_flash_store64(uint32_t address, uint64_t value);

// Where `length` bytes of flash, OTP or the flash-size word starting at the
// chip address `address` can be read as memory; null when that range is not
// readable memory of the flash.
const volatile uint8_t* chip_flash_memory(uint32_t address, size_t length);

// ICACHE_CR.CACHEINV: drops every cached line so later fetches see new flash.
void chip_flash_icache_invalidate(void);

#ifdef __cplusplus
}
#endif
