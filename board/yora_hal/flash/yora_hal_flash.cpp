/*
 * Erases and programs the chip's internal flash through its control and status registers. A page
 * write is one critical section: erase, whole bursts, quad-words for the remainder, then a cache
 * flush. The erase unlocks and locks for itself, and unlocking requires a locked flash, so
 * programming needs its own unlock and lock pair afterwards. Each hardware step waits on the busy
 * and data-wait flags before the next one starts.
 */
#include "yora_hal_flash.h"

#include <string.h>

#include "chip_flash.h"
#include "log.h"
#include "precise_timer.h"
#include "yora_core.h"

#define TAG "YoraHalFlash"

namespace {

constexpr uint32_t kSecondUs = 1'000'000;

uint32_t sr() { return chip_flash_reg_read(CHIP_FLASH_NSSR); }
uint32_t cr() { return chip_flash_reg_read(CHIP_FLASH_NSCR); }
void cr_set(uint32_t bits) { chip_flash_reg_write(CHIP_FLASH_NSCR, cr() | bits); }
void cr_clear(uint32_t bits) { chip_flash_reg_write(CHIP_FLASH_NSCR, cr() & ~bits); }
// Status flags clear when a one is written to them, so only the named bits are written, without
// reading the register first.
void sr_clear(uint32_t bits) { chip_flash_reg_write(CHIP_FLASH_NSSR, bits); }

bool busy() { return sr() & CHIP_FLASH_NSSR_BSY; }
bool waiting_for_data() { return sr() & CHIP_FLASH_NSSR_WDW; }

// Spins until `done` holds; past the time-out the system stops with `message`.
template <typename Condition>
void wait_until(const PreciseTimer& timer, const char* message, Condition done) {
    while(!done()) {
        if(precise_timer_is_expired(timer)) yora_crash(message);
    }
}

// Gives this wait a timer of its own; yora_hal_flash_init uses the other form so that its two
// waits share one second.
template <typename Condition>
void wait_until(uint32_t timeout_us, const char* message, Condition done) {
    wait_until(precise_timer_create(timeout_us), message, done);
}

void store_bytes(uint32_t address, const uint8_t* bytes) {
    uint64_t value;
    // The copy lets the source buffer have any alignment, while the flash still gets a single
    // 64-bit store.
    memcpy(&value, bytes, sizeof value);
    chip_flash_store64(address, value);
}

// The erase itself; the caller holds the critical section.
void erase_page(uint16_t page) {
    yora_hal_flash_unlock();
    wait_until(kSecondUs, "BSY timeout: Erase pre-op", [] { return !busy(); });

    // The chip numbers pages within each bank. With 512 pages per_bank is 256, so page 300 becomes
    // page 44 of bank 2.
    const uint32_t per_bank = yora_hal_flash_get_page_count() / 2u;
    const bool bank2 = page >= per_bank;
    const uint32_t in_bank = bank2 ? page - per_bank : page;
    // cr_set only adds bits, so the last page number must be cleared first or the two would merge
    // and select another page.
    cr_clear(CHIP_FLASH_NSCR_PNB_MASK | CHIP_FLASH_NSCR_BKER);
    cr_set((bank2 ? CHIP_FLASH_NSCR_BKER : 0) | (in_bank << CHIP_FLASH_NSCR_PNB_SHIFT));
    cr_set(CHIP_FLASH_NSCR_PER);
    // The start bit goes last, once the page, bank and erase mode are in place.
    cr_set(CHIP_FLASH_NSCR_STRT);

    wait_until(3 * kSecondUs, "erase timeout", [] { return !busy(); });
    yora_check(!(sr() & (CHIP_FLASH_NSSR_OPERR | CHIP_FLASH_NSSR_WRPERR | CHIP_FLASH_NSSR_PGSERR)));
    cr_clear(CHIP_FLASH_NSCR_PER);
    yora_hal_flash_lock();
}

void program_burst(uint32_t address, const uint8_t* data) {
    wait_until(kSecondUs, "BSY timeout: Burst pre-op", [] { return !busy(); });
    yora_check(!waiting_for_data());
    // Error flags left from earlier work would otherwise trip the check at the end.
    sr_clear(CHIP_FLASH_NSSR_ERRORS);
    cr_set(CHIP_FLASH_NSCR_BWR | CHIP_FLASH_NSCR_PG);
    for(uint32_t i = 0; i < CHIP_FLASH_BURST_SIZE; i += 8) store_bytes(address + i, data + i);
    // The data-wait flag must fall, or the busy flag rise, before a clear busy flag can mean that
    // the burst has finished.
    wait_until(kSecondUs, "BSY/WDW timeout: Burst write", [] { return busy() || !waiting_for_data(); });
    wait_until(kSecondUs, "BSY clear timeout: Burst write", [] { return !busy(); });
    if(sr() & CHIP_FLASH_NSSR_EOP) sr_clear(CHIP_FLASH_NSSR_EOP);
    yora_check(!(sr() & CHIP_FLASH_NSSR_ERRORS));
    cr_clear(CHIP_FLASH_NSCR_BWR | CHIP_FLASH_NSCR_PG);
}

// Programs 16 bytes, of which the first `count` (at most 16) come from data. The rest is 0xFF, the
// erased state: a tail of 5 bytes is padded with 11.
void program_quad_word(uint32_t address, const uint8_t* data, size_t count) {
    uint8_t quad[CHIP_FLASH_QUAD_WORD_SIZE];
    memset(quad, 0xFF, sizeof quad);
    memcpy(quad, data, count);

    wait_until(kSecondUs, "BSY timeout: QW pre-write", [] { return !busy(); });
    if(waiting_for_data()) {
        sr_clear(CHIP_FLASH_NSSR_EOP | CHIP_FLASH_NSSR_ERRORS);
        wait_until(kSecondUs, "WDW timeout: QW pre-write", [] { return !waiting_for_data(); });
    }
    sr_clear(CHIP_FLASH_NSSR_ERRORS);
    cr_set(CHIP_FLASH_NSCR_PG);
    // The flash programs a quad-word only when both 8-byte halves have arrived, so neither store
    // can be left out.
    store_bytes(address, quad);
    store_bytes(address + 8, quad + 8);
    wait_until(kSecondUs, "WDW timeout: QW write", [] { return !waiting_for_data(); });
    wait_until(kSecondUs, "BSY clear timeout: QW write", [] { return !busy(); });
    if(sr() & CHIP_FLASH_NSSR_EOP) sr_clear(CHIP_FLASH_NSSR_EOP);
    if(sr() & CHIP_FLASH_NSSR_ERRORS) yora_crash("error: QW write");
    cr_clear(CHIP_FLASH_NSCR_PG);
}

}  // namespace

void yora_hal_flash_unlock(void) {
    yora_check(cr() & CHIP_FLASH_NSCR_LOCK);
    // The keys count only in this order; a wrong sequence keeps the register locked until the next
    // reset.
    chip_flash_reg_write(CHIP_FLASH_NSKEYR, CHIP_FLASH_KEY1);
    chip_flash_reg_write(CHIP_FLASH_NSKEYR, CHIP_FLASH_KEY2);
    yora_check(!(cr() & CHIP_FLASH_NSCR_LOCK));
}

void yora_hal_flash_lock(void) {
    cr_set(CHIP_FLASH_NSCR_LOCK);
    yora_check(cr() & CHIP_FLASH_NSCR_LOCK);
}

void yora_hal_flash_ob_unlock(void) {
    const uint32_t control = cr();
    // The option lock can be opened only while the main flash lock is already open.
    yora_check(!(control & CHIP_FLASH_NSCR_LOCK) && (control & CHIP_FLASH_NSCR_OPTLOCK));
    chip_flash_reg_write(CHIP_FLASH_OPTKEYR, CHIP_FLASH_OPTKEY1);
    chip_flash_reg_write(CHIP_FLASH_OPTKEYR, CHIP_FLASH_OPTKEY2);
    yora_check(!(cr() & CHIP_FLASH_NSCR_OPTLOCK));
}

void yora_hal_flash_erase(uint16_t page) {
    yora_check(page < yora_hal_flash_get_page_count());
    YORA_CRITICAL_ENTER();
    erase_page(page);
    YORA_CRITICAL_EXIT();
}

void yora_hal_flash_program_page(uint16_t page, const uint8_t* data, uint16_t length) {
    yora_check(page < yora_hal_flash_get_page_count());
    yora_check(data);
    yora_check(length >= 1 && length <= CHIP_FLASH_PAGE_SIZE);

    YORA_CRITICAL_ENTER();
    erase_page(page);
    yora_hal_flash_unlock();
    const uint32_t address = CHIP_FLASH_BASE + uint32_t(page) * CHIP_FLASH_PAGE_SIZE;
    uint16_t done = 0;
    // The division drops any part burst, which the quad-word loop below picks up.
    for(uint16_t block = 0; block < length / CHIP_FLASH_BURST_SIZE; ++block) {
        program_burst(address + done, data + done);
        done += CHIP_FLASH_BURST_SIZE;
    }
    cr_clear(CHIP_FLASH_NSCR_BWR);
    while(done < length) {
        const size_t left = size_t(length - done);
        const size_t count = left < CHIP_FLASH_QUAD_WORD_SIZE ? left : CHIP_FLASH_QUAD_WORD_SIZE;
        program_quad_word(address + done, data + done, count);
        // Steps by a full quad-word even for a short tail, so `done` may pass length. With 20
        // bytes left the counts are 16 and 4, and `done` ends 12 beyond.
        done += CHIP_FLASH_QUAD_WORD_SIZE;
    }
    cr_clear(CHIP_FLASH_NSCR_BWR | CHIP_FLASH_NSCR_PG);
    yora_hal_flash_lock();
    // The cache may still hold the page's old contents, so it is emptied before other code can
    // run.
    chip_flash_icache_invalidate();
    YORA_CRITICAL_EXIT();
}

void yora_hal_flash_init(void) {
    // After the restart the bit is found clear and the function leaves here, so the option bytes
    // are not programmed at every boot.
    if(!(chip_flash_reg_read(CHIP_FLASH_OPTR) & CHIP_FLASH_OPTR_PA15_PUPEN)) {
        YORA_LOG_I(TAG, "Init OK");
        return;
    }

    const PreciseTimer timer = precise_timer_create(kSecondUs);
    YORA_CRITICAL_ENTER();
    wait_until(timer, "BSY timeout", [] { return !busy(); });
    yora_hal_flash_unlock();
    yora_hal_flash_ob_unlock();
    chip_flash_reg_write(CHIP_FLASH_OPTR, chip_flash_reg_read(CHIP_FLASH_OPTR) & ~CHIP_FLASH_OPTR_PA15_PUPEN);
    cr_set(CHIP_FLASH_NSCR_OPTSTRT);
    wait_until(timer, "BSY timeout: programming option bytes", [] { return !busy(); });
    yora_check(!(sr() & (CHIP_FLASH_NSSR_OPTWERR | CHIP_FLASH_NSSR_PGSERR)));
    // The chip reloads its option bytes and restarts here; on a chip that
    // does not, the code below finds the bit cleared.
    cr_set(CHIP_FLASH_NSCR_OBL_LAUNCH);
    yora_hal_flash_lock();
    YORA_CRITICAL_EXIT();
    yora_check(!(chip_flash_reg_read(CHIP_FLASH_OPTR) & CHIP_FLASH_OPTR_PA15_PUPEN));
    YORA_LOG_I(TAG, "Init OK");
}
