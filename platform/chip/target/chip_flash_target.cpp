// The chip's flash calls on the Cortex-M33: each is one volatile access at the
// flash interface's non-secure registers or at the memory being programmed.
#include "chip_flash.h"

namespace {

// ICACHE control register and its invalidate bit (the cache clears the bit
// when the invalidation is done).
constexpr uint32_t kIcacheCr = 0x40030400u;
constexpr uint32_t kIcacheCrCacheinv = 1u << 1;

// The largest flash of the family; the part's own size comes from its size word.
constexpr uint32_t kFlashMaxSize = 4096u * 1024u;

volatile uint32_t* word_at(uint32_t address) { return reinterpret_cast<volatile uint32_t*>(address); }

bool inside(uint32_t address, size_t length, uint32_t base, uint32_t size) {
    return address >= base && uint64_t(address) + length <= uint64_t(base) + size;
}

}  // namespace

extern "C" uint32_t chip_flash_reg_read(uint32_t offset) { return *word_at(CHIP_FLASH_REGISTERS_BASE + offset); }

extern "C" void chip_flash_reg_write(uint32_t offset, uint32_t value) {
    *word_at(CHIP_FLASH_REGISTERS_BASE + offset) = value;
}

extern "C" void chip_flash_store64(uint32_t address, uint64_t value) {
    volatile uint32_t* target = word_at(address);
    target[0] = uint32_t(value);
    target[1] = uint32_t(value >> 32);
}

extern "C" const volatile uint8_t* chip_flash_memory(uint32_t address, size_t length) {
    if(inside(address, length, CHIP_FLASH_BASE, kFlashMaxSize) ||
       inside(address, length, CHIP_FLASH_OTP_BASE, CHIP_FLASH_OTP_SIZE) ||
       inside(address, length, CHIP_FLASH_SIZE_WORD_ADDRESS, 2)) {
        return reinterpret_cast<const volatile uint8_t*>(address);
    }
    return nullptr;
}

extern "C" void chip_flash_icache_invalidate(void) {
    *word_at(kIcacheCr) |= kIcacheCrCacheinv;
    // Later fetches must not overtake the invalidation.
    __asm__ volatile("dsb\n\tisb" ::: "memory");
}
