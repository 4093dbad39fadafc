// A model of an SD card or eMMC device over a raw MBR-partitioned image file.
// It speaks the card protocol a host controller drives: commands with their
// responses through the card states (idle, ready, ident, stby, tran, data,
// rcv, prg), the OCR and voltage window, CID/CSD/SCR/SD status/EXT_CSD
// registers, relative address, bus width and high-speed switch, single and
// multiple block transfers ended by a stop, busy after writes. A command sent
// at a card clock above what the card's current speed mode allows, or data
// on a bus width the card was not switched to, arrives garbled (CRC error).
// Each command and data phase says how long the card is busy, in device time;
// the host back end spends that time on the device clock. Faults are part of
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
    // 0: never. Otherwise the block that would be write N+1 goes bad as it is
    // written: that transfer fails there and the block stays in bad_blocks.
    uint64_t bad_block_after_writes = 0;
    // 0: never. Otherwise power is cut once this many blocks have been written
    // since the image was opened: the block that would be write N+1 and every
    // later one are lost, and the card answers nothing more.
    uint64_t power_cut_after_writes = 0;
    // What the cut leaves in block N+1 (the blocks after it in the transfer are
    // never written); the draws for Mixed and Drawn come from the seed.
    SdCardCutBlock power_cut_block = SdCardCutBlock::Old;
    uint64_t power_cut_seed = 0;
};

enum SdCardKind {
    SdCardKindAuto,  // SDHC when the image is whole 512 KiB units, else standard capacity (v2)
    SdCardKindSdV1,  // standard capacity, no CMD8, byte addressed
    SdCardKindSdsc,  // standard capacity, physical layer v2, byte addressed
    SdCardKindSdhc,  // high capacity, block addressed
    SdCardKindSdxc,  // extended capacity, block addressed
    SdCardKindEmmc,  // eMMC: sector addressed above 2 GB, byte addressed up to it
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
    SdCardKind kind = SdCardKindAuto;
    // Capacity the card reports in 512-byte blocks; 0: the image's. Larger
    // than the image, the blocks beyond it read as zero and writes to them fail.
    uint64_t capacity_blocks = 0;
    bool uhs_speed_grade = false;   // SD status reports UHS speed grade 1
    bool scr_4bit = true;           // the SCR declares 4-bit support
    bool refuses_bus_width = false; // ACMD6 answered with an error, the card stays 1-bit
    bool emmc_high_speed = true;    // EXT_CSD DEVICE_TYPE: high speed 52 MHz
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

// What the card reports (CSD or EXT_CSD), in 512-byte blocks.
uint32_t sdcard_model_block_count(const SdCardModel* model);
SdCardKind sdcard_model_kind(const SdCardModel* model);
uint64_t sdcard_model_blocks_written(const SdCardModel* model);
bool sdcard_model_has_power(const SdCardModel* model);

// The card's identification sequence; fails with NoResponse when there is no card or no power.
SdCardTransfer sdcard_model_identify(SdCardModel* model);
SdCardTransfer sdcard_model_read(SdCardModel* model, uint32_t block, uint32_t count, uint8_t* data);
SdCardTransfer sdcard_model_write(SdCardModel* model, uint32_t block, uint32_t count, const uint8_t* data);

// The command level. `clock_hz` and `bus_width` are the host's card clock and
// data bus width at the moment of the command or data phase.
struct SdCardBus {
    uint32_t clock_hz;
    uint8_t bus_width;
};

enum SdCardReply {
    SdCardReplyOk,
    SdCardReplyNone,     // no response: the host's response timeout
    SdCardReplyGarbled,  // the response's CRC does not check
};

struct SdCardResponse {
    SdCardReply reply;
    // R1/R3/R6/R7: words[0]. R2: words[0] holds bits 127..96 ... words[3] bits 31..0.
    uint32_t words[4];
    bool long_response;
};

// Card states as the status register reports them (bits 12..9).
enum SdCardState {
    SdCardStateIdle = 0,
    SdCardStateReady = 1,
    SdCardStateIdent = 2,
    SdCardStateStby = 3,
    SdCardStateTran = 4,
    SdCardStateData = 5,
    SdCardStateRcv = 6,
    SdCardStatePrg = 7,
    SdCardStateDis = 8,
    SdCardStateIna = 15,  // inactive: answers nothing until power is cycled
};

// One command. An application command is the one after an accepted CMD55.
SdCardResponse sdcard_model_command(SdCardModel* model, uint8_t index, uint32_t argument, SdCardBus bus, SimTimeNs now);
SdCardState sdcard_model_state(const SdCardModel* model);
// Commands received with this index (application commands counted as theirs) since the image was opened.
uint32_t sdcard_model_command_count(const SdCardModel* model, uint8_t index);
// The data bus width the card was switched to.
uint8_t sdcard_model_bus_width(const SdCardModel* model);
// Until when the card holds DAT0 low after a write or a switch.
SimTimeNs sdcard_model_busy_until(const SdCardModel* model);
// Back to the power-on state (the host switched the card's supply off and on).
void sdcard_model_power_cycle(SdCardModel* model);

// The data phase of the last accepted data command: up to `bytes` from the
// card (register contents or blocks) or to it. A multiple-block transfer goes
// on until CMD12; a single block or a register ends by itself.
struct SdCardData {
    SdCardResult result;
    uint32_t bytes_done;
    SimTimeNs busy_ns;
};
SdCardData sdcard_model_data_read(SdCardModel* model, uint8_t* data, uint32_t bytes, SdCardBus bus, SimTimeNs now);
SdCardData sdcard_model_data_write(SdCardModel* model, const uint8_t* data, uint32_t bytes, SdCardBus bus, SimTimeNs now);
