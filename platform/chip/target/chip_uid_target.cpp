/*
 * Copies CHIP_UID_WORDS words from the chip's fixed identifier address into the caller's array.
 */
#include "chip_uid.h"

extern "C" void chip_uid_read(uint32_t words[CHIP_UID_WORDS]) {
    const volatile uint32_t* reg = reinterpret_cast<const volatile uint32_t*>(uintptr_t(CHIP_UID_ADDRESS));
    for(uint32_t i = 0; i < CHIP_UID_WORDS; i++) words[i] = reg[i];
}
