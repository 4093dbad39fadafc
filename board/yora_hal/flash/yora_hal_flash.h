// The microcontroller's internal flash: geometry, page erase and page
// programming from a RAM buffer, the OTP block addresses and a one-time fix of
// an option bit at start-up. Every hardware failure or time-out stops the
// system; callers never see a flash error.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    YoraHalOtpBlockOtp1 = 1,
    YoraHalOtpBlockOtp2 = 2,
    YoraHalOtpBlockOtp3 = 3,
    YoraHalOtpBlockOtp4 = 4,
} YoraHalFlashOtpBlock;

// Clears the PA15 pull-up option bit if the chip still has it set; the chip
// reloads its option bytes, which restarts it once. Called once at bring-up.
void yora_hal_flash_init(void);

size_t yora_hal_flash_get_base(void);       // 0x08000000
size_t yora_hal_flash_get_page_size(void);  // 8192
// One past the last byte of flash (base + the size the chip reports, 4 MiB
// when it reports none).
const void* yora_hal_flash_get_free_end_address(void);
// Page index of an address, -1 outside the flash.
int16_t yora_hal_flash_get_page_number(size_t address);
// Pages in the whole flash, both banks (512 on a 4 MiB part).
uint16_t yora_hal_flash_get_page_count(void);

// Page indices count from the flash base across both banks. They are 16-bit
// because a 4 MiB part has 512 pages.
void yora_hal_flash_erase(uint16_t page);
// Erases the page, then programs `length` (1..8192) bytes from its start;
// bytes of the last quad-word past `length` stay erased.
void yora_hal_flash_program_page(uint16_t page, const uint8_t* data, uint16_t length);

// Address of an OTP block; any other value is fatal.
uint32_t yora_hal_flash_otp_get_block_address(YoraHalFlashOtpBlock block);

// Key sequences; used inside this module. Unlocking an unlocked flash is fatal.
void yora_hal_flash_unlock(void);
void yora_hal_flash_lock(void);
void yora_hal_flash_ob_unlock(void);

#ifdef __cplusplus
}
#endif
