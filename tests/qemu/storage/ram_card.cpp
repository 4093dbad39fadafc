/*
 * Plays the SD card behind the HAL calls, keeping its sectors sparsely in PSRAM. A table with one
 * 16-bit word per sector leads to a data slot, handed out in order when a sector first gets
 * non-zero data; a sector without a slot reads as zeros. The card can so report more sectors than
 * it has room to store. ram_card_insert lays out the table and has to come first, then
 * yora_hal_sdmmc_init_card makes the card answer block calls.
 */
#include "ram_card.h"

#include <string.h>

#include "qemu_board.h"
#include "yora_hal_sdmmc.h"

namespace {

constexpr uint32_t kSectorSize = 512;
// The mps2-an505's 16 MiB PSRAM, which nothing else on our QEMU board uses:
// the sector table first, the sectors' data after it.
constexpr uintptr_t kPsramStart = 0x80000000;
constexpr uint32_t kPsramSize = 16u << 20;

// inserted says that a card is present, alive that it was initialised and still answers.
struct RamCard {
    uint32_t sectors = 0;
    uint16_t* slot_of = nullptr;  // per sector: 0 while never written, else slot + 1
    uint8_t* slots = nullptr;
    uint32_t slot_count = 0;
    uint32_t slots_used = 0;
    uint32_t written = 0;
    bool inserted = false;
    bool alive = false;
};
RamCard card;

// Subtracts instead of adding address and count, which could wrap. With 100 sectors, address 98
// allows a count of 2 but not 3.
bool in_range(uint32_t address, uint32_t count) {
    return address < card.sectors && count <= card.sectors - address;
}

uint8_t* sector_data(uint32_t sector, bool allocate) {
    uint16_t slot = card.slot_of[sector];
    if(slot == 0) {
        if(!allocate || card.slots_used == card.slot_count) return nullptr;
        // The first sector stored gets 1 and its data lies at slots + 0. Slots are not given back
        // until the next insert.
        slot = uint16_t(++card.slots_used);
        card.slot_of[sector] = slot;
    }
    return card.slots + size_t(slot - 1) * kSectorSize;
}

bool all_zero(const uint8_t* data) {
    for(uint32_t i = 0; i < kSectorSize; i++) {
        if(data[i]) return false;
    }
    return true;
}

bool store(uint32_t sector, const uint8_t* data) {
    // Zeros into a sector that never held data need no room.
    uint8_t* to = sector_data(sector, !all_zero(data));
    // Zeros over a sector that has a slot are copied too, or its old data would still be read.
    if(to) {
        memcpy(to, data, kSectorSize);
        return true;
    }
    // Without a slot only zeros succeed, as the sector reads as zeros already; other data means
    // the slots have run out.
    return card.slot_of[sector] == 0 && all_zero(data);
}

}  // namespace

bool ram_card_insert(uint32_t sectors) {
    // Rounded up to whole sectors: 1000 sectors need 2000 bytes of table and take 2048.
    size_t table = (size_t(sectors) * sizeof(uint16_t) + kSectorSize - 1) / kSectorSize * kSectorSize;
    if(table >= kPsramSize) return false;
    // Also clears alive and the write count, so the card has to be initialised again after an
    // insert.
    card = RamCard{};
    card.sectors = sectors;
    card.slot_of = reinterpret_cast<uint16_t*>(kPsramStart);
    // The slots need no clearing, since store fills a new one whole before it can be read.
    memset(card.slot_of, 0, table);
    card.slots = reinterpret_cast<uint8_t*>(kPsramStart + table);
    card.slot_count = uint32_t((kPsramSize - table) / kSectorSize);
    // slot_of holds slot + 1 in 16 bits, so 65535 slots are the most it can number.
    if(card.slot_count > 0xFFFF) card.slot_count = 0xFFFF;
    card.inserted = true;
    return true;
}

bool ram_card_load(uint32_t first_sector, const uint8_t* data, uint32_t sectors) {
    if(!card.inserted || !in_range(first_sector, sectors)) return false;
    for(uint32_t i = 0; i < sectors; i++) {
        // Sectors stored before a failure stay. Loading does not need the card alive and is not
        // counted as written.
        if(!store(first_sector + i, data + size_t(i) * kSectorSize)) return false;
    }
    return true;
}

uint32_t ram_card_sectors_written(void) { return card.written; }

bool ram_card_copy_to_host(const char* file_name) {
    int handle = qemu_board_host_file_create(file_name);
    if(handle < 0) return false;
    bool ok = true;
    for(uint32_t sector = 0; ok && sector < card.sectors; sector++) {
        if(card.slot_of[sector] == 0) continue;
        // Each record is the sector number, low byte first, then its 512 bytes; sector 0x1234
        // starts with 34 12 00 00. Sectors without a slot are left out.
        uint8_t number[4] = {uint8_t(sector), uint8_t(sector >> 8), uint8_t(sector >> 16), uint8_t(sector >> 24)};
        ok = qemu_board_host_file_write(handle, number, sizeof number) &&
             qemu_board_host_file_write(handle, sector_data(sector, false), kSectorSize);
    }
    // The close stands first so that it also runs after a failed write.
    return qemu_board_host_file_close(handle) && ok;
}

extern "C" {

void yora_hal_sdmmc_init(bool have_rtos) {
    (void)have_rtos;
    // The contents stay; only yora_hal_sdmmc_init_card brings the card back.
    card.alive = false;
}

YoraHalSdError yora_hal_sdmmc_init_card(void) {
    card.alive = card.inserted;
    return card.alive ? YoraHalSdErrorNone : YoraHalSdErrorCardAbsent;
}

YoraHalSdError yora_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    (void)timeout_ms;
    if(count == 0) return YoraHalSdErrorNone;
    if(!card.alive) return YoraHalSdErrorCardAbsent;
    if(!in_range(address, count)) return YoraHalSdErrorParam;
    for(uint32_t i = 0; i < count; i++) {
        const uint8_t* from = sector_data(address + i, false);
        uint8_t* to = buffer + size_t(i) * kSectorSize;
        if(from) {
            memcpy(to, from, kSectorSize);
        } else {
            memset(to, 0, kSectorSize);
        }
    }
    return YoraHalSdErrorNone;
}

YoraHalSdError yora_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    (void)timeout_ms;
    if(count == 0) return YoraHalSdErrorNone;
    if(!card.alive) return YoraHalSdErrorCardAbsent;
    if(!in_range(address, count)) return YoraHalSdErrorParam;
    for(uint32_t i = 0; i < count; i++) {
        if(!store(address + i, buffer + size_t(i) * kSectorSize)) {
            // Out of RAM: as a card that stopped answering mid-write.
            card.alive = false;
            return YoraHalSdErrorOther;
        }
        // Counts sectors of zeros too, and those stored before a failure in the same call.
        card.written++;
    }
    return YoraHalSdErrorNone;
}

YoraHalSdError yora_hal_sdmmc_get_card_info(YoraHalSdInfo* info) {
    if(!card.alive) return YoraHalSdErrorCardAbsent;
    memset(info, 0, sizeof *info);
    info->logical_block_count = card.sectors;
    info->logical_block_size = kSectorSize;
    info->version = YoraHalSdVersion2;
    info->type = YoraHalSdTypeHCXC;
    info->speed = YoraHalSdSpeedHigh;
    info->manufacturer_id = 0x51;
    memcpy(info->oem_id, "QE", 2);
    memcpy(info->product_name, "RAMSD", 5);
    info->product_serial_number = 0x2A05;
    info->manufacturing_month = 12;
    info->manufacturing_year = 2026;
    return YoraHalSdErrorNone;
}

bool yora_hal_sd_alive(void) { return card.alive; }

uint32_t yora_hal_sdmmc_card_clock_hz(void) { return card.alive ? 50000000 : 0; }

}  // extern "C"
