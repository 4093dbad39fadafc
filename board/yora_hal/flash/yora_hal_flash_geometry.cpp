// Geometry and OTP addresses: what the chip reports, with no flash operation,
// so readers of flash images can use them without the programming side.
#include "yora_hal_flash.h"

#include "chip_flash.h"
#include "yora_core.h"

namespace {

constexpr uint32_t kDefaultSizeKib = 4096;

uint32_t size_kib() {
    const volatile uint8_t* word = chip_flash_memory(CHIP_FLASH_SIZE_WORD_ADDRESS, 2);
    // The low byte comes first: 0x00 then 0x10 gives 0x1000, which is 4096 KiB. An erased or zero
    // word counts as no report.
    const uint16_t kib = uint16_t(word[0] | (word[1] << 8));
    return (kib == 0 || kib == 0xFFFF) ? kDefaultSizeKib : kib;
}

}  // namespace

size_t yora_hal_flash_get_base(void) { return CHIP_FLASH_BASE; }

size_t yora_hal_flash_get_page_size(void) { return CHIP_FLASH_PAGE_SIZE; }

const void* yora_hal_flash_get_free_end_address(void) {
    return reinterpret_cast<const void*>(size_t(CHIP_FLASH_BASE) + size_t(size_kib()) * 1024);
}

// Each 16 KiB holds one 8 KiB page for each bank, so the count is even and the erase can halve it
// exactly: 4096 / 16 is 256 per bank.
uint16_t yora_hal_flash_get_page_count(void) { return uint16_t(2 * (size_kib() / 16)); }

int16_t yora_hal_flash_get_page_number(size_t address) {
    const size_t end = reinterpret_cast<size_t>(yora_hal_flash_get_free_end_address());
    // The end address itself is already outside.
    if(address < CHIP_FLASH_BASE || address >= end) return -1;
    // Any address within a page gives that page: 0x08003FFF is 16383 bytes in, so page 1.
    return int16_t((address - CHIP_FLASH_BASE) / CHIP_FLASH_PAGE_SIZE);
}

// The blocks start 0x80 (128) bytes apart.
uint32_t yora_hal_flash_otp_get_block_address(YoraHalFlashOtpBlock block) {
    switch(block) {
    case YoraHalOtpBlockOtp1:
        return CHIP_FLASH_OTP_BASE;
    case YoraHalOtpBlockOtp2:
        return CHIP_FLASH_OTP_BASE + 0x80;
    case YoraHalOtpBlockOtp3:
        return CHIP_FLASH_OTP_BASE + 0x100;
    case YoraHalOtpBlockOtp4:
        return CHIP_FLASH_OTP_BASE + 0x180;
    }
    yora_crash(NULL);
}

