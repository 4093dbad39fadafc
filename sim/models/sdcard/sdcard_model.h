// A model of an SD card (SDHC, 512-byte blocks) over a raw MBR-partitioned
// image file. It answers the block transfers a host controller makes and says
// how long the card is busy with each, in device time; the host back end of
// the SD/MMC driver spends that time on the device clock. Faults are part of
// the configuration so one test can be swept over them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim_device.h"

struct SdCardModel;

// What the card reports in its CID register.
struct SdCardIdentity {
    uint8_t manufacturer_id = 0x1B;
    char oem_id[3] = "YR";         // two characters and a terminator
    char product_name[6] = "SIM08"; // five characters and a terminator
    uint8_t product_revision_major = 1;
    uint8_t product_revision_minor = 0;
    uint32_t product_serial_number = 0x5D0C0A12;
    uint8_t manufacturing_month = 6;
    uint16_t manufacturing_year = 2023;
};

// Device time the card spends. Defaults approximate a class-10 card on a
// 4-bit bus at 50 MHz: ~25 MB/s read, ~12 MB/s write.
struct SdCardTiming {
    SimTimeNs identify_ns = 20'000'000;   // power-up to transfer state
    SimTimeNs command_ns = 50'000;        // per transfer command, before the first block
    SimTimeNs read_block_ns = 20'000;
    SimTimeNs write_block_ns = 42'000;
};

// What a power cut leaves in the block the card was writing when it came:
// as it was, the new data, or runs of each (a card programs its flash in
// pieces smaller than a block). Drawn picks one of the three from the seed.
enum class SdCardCutBlock { Old, New, Mixed, Drawn };

struct SdCardFaults {
    bool removed = false;          // nothing in the slot: no command is answered
    bool write_protected = false;  // the lock switch: every write is refused, nothing written
    // Blocks whose transfer fails with a data CRC error; blocks before the bad
    // one in the same transfer are moved, the rest are not.
    std::vector<uint64_t> bad_blocks;
    // 0: never. Otherwise power is cut once this many blocks have been written
    // since the image was opened: the block that would be write N+1 and every
    // later one are lost, and the card answers nothing more.
    uint64_t power_cut_after_writes = 0;
    // What the cut leaves in block N+1 (the blocks after it in the transfer are
    // never written); the draws for Mixed and Drawn come from the seed.
    SdCardCutBlock power_cut_block = SdCardCutBlock::Old;
    uint64_t power_cut_seed = 0;
};

struct SdCardConfig {
    SdCardIdentity identity;
    SdCardTiming timing;
    SdCardFaults faults;
    // Called once when a power cut of the faults has happened, after the
    // block it tore is written; it usually ends the device run and does not
    // return. May be null.
    void (*on_power_cut)(void* context) = nullptr;
    void* on_power_cut_context = nullptr;
};

enum SdCardResult {
    SdCardResultOk,
    SdCardResultNoResponse,     // removed or without power: the host's command times out
    SdCardResultDataCrcError,
    SdCardResultWriteProtected,
    SdCardResultOutOfRange,     // the card rejects an address past its end
};

struct SdCardTransfer {
    SdCardResult result;
    uint32_t blocks_done;  // blocks actually moved before the result
    SimTimeNs busy_ns;     // device time the card was busy
};

// Opens the image as the card in the slot. An image the user may not write is
// a write-protected card (faults.write_protected set, and kept so). Returns
// null with a message for the user in `error` when the image cannot be used.
SdCardModel* sdcard_model_open_image(const char* path, const SdCardConfig& config, std::string* error);
void sdcard_model_free(SdCardModel* model);

// Faults may change while the card is in use (a card pulled mid-run).
void sdcard_model_set_faults(SdCardModel* model, const SdCardFaults& faults);
const SdCardConfig& sdcard_model_config(const SdCardModel* model);

uint32_t sdcard_model_block_count(const SdCardModel* model);
uint64_t sdcard_model_blocks_written(const SdCardModel* model);
bool sdcard_model_has_power(const SdCardModel* model);

// The card's identification sequence; fails with NoResponse when there is no card or no power.
SdCardTransfer sdcard_model_identify(SdCardModel* model);
SdCardTransfer sdcard_model_read(SdCardModel* model, uint32_t block, uint32_t count, uint8_t* data);
SdCardTransfer sdcard_model_write(SdCardModel* model, uint32_t block, uint32_t count, const uint8_t* data);
