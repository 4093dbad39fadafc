/*
 * Simulates an SD or eMMC card on top of an image file, at two levels. The block level reads and
 * writes the image, applies the configured faults and reports how long the card is busy. The
 * command level keeps the card's protocol state: a command opens a data phase, and the data
 * functions then move blocks through the block level or hand out a register. Opening the model
 * fixes card kind and capacity before the first command. Time comes from the caller, so busy
 * periods end when a later command looks at the clock.
 */
#include "sdcard_model.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "sdcard_image_file.h"

namespace {
constexpr uint32_t kBlockSize = 512;
// SDHC addresses blocks with 32 bits; a bigger image is served up to that limit.
constexpr uint64_t kMaxBlocks = 0xFFFFFFFFull;
}

struct SdCardModel {
    SdCardConfig config;
    SdCardImageFile* image = nullptr;
    // The capacity the card reports. It can exceed image_blocks when the configuration sets a
    // larger capacity.
    uint32_t block_count = 0;
    uint64_t image_blocks = 0;
    // Counts over the life of the model; the fault thresholds for bad blocks and power cuts are
    // compared with it.
    uint64_t blocks_written = 0;
    // Cleared by a power cut; sdcard_model_power_cycle does not set it again.
    bool powered = true;
    bool block_went_bad = false;  // bad_block_after_writes has had its block
    SdCardKind kind = SdCardKindSdhc;
    // Standard-capacity CSD fields (v1 layout).
    uint32_t c_size = 0, c_size_mult = 0, read_bl_len = 9;
    bool sector_mode = false;  // eMMC: sector addressed, size in EXT_CSD

    // Protocol state.
    SdCardState state = SdCardStateIdle;
    // Set by CMD55 and used up by the next command, whatever that is.
    bool app_next = false;
    bool init_started = false;
    // Valid once init_started is set; the first operating-condition command sets both.
    SimTimeNs ready_at = 0;
    bool high_capacity_accepted = false;
    uint16_t rca = 0;
    uint8_t width = 1;
    bool high_speed = false;
    uint32_t block_len = 512;
    uint32_t pending_status = 0;  // error bits reported with the next R1
    // End of the programming time. The state stays prg until a command arrives at or after this
    // moment.
    SimTimeNs busy_until = 0;
    uint8_t ext_csd[512] = {};
    uint32_t commands[64] = {};
    // Data phase.
    enum class Data { None, Register, Read, Write } data = Data::None;
    bool multi = false;
    // First block of the next data call; it advances by the blocks really done, so a multiple
    // transfer may be split over several calls.
    uint64_t next_block = 0;
    uint8_t reg[512] = {};
    uint32_t reg_size = 0;
};

static void sdcard_model_choose_geometry(SdCardModel* model);

// The model owns the image from here on and closes it in sdcard_model_free. On failure nothing is
// left open and the image file code has filled in the error.
SdCardModel* sdcard_model_open_image(const char* path, const SdCardConfig& config, std::string* error) {
    SdCardImageFile* image = sdcard_image_file_open(path, error);
    if(!image) return nullptr;
    auto* model = new SdCardModel;
    model->config = config;
    model->image = image;
    model->config.faults.write_protected |= sdcard_image_file_read_only(image);
    model->image_blocks = sdcard_image_file_block_count(image);
    sdcard_model_choose_geometry(model);
    return model;
}

void sdcard_model_free(SdCardModel* model) {
    if(!model) return;
    sdcard_image_file_close(model->image);
    delete model;
}

// Replaces the whole fault set, including blocks that went bad during the run. The write count and
// the block_went_bad latch are kept.
void sdcard_model_set_faults(SdCardModel* model, const SdCardFaults& faults) {
    model->config.faults = faults;
    // The lock of a read-only image cannot be lifted.
    model->config.faults.write_protected |= sdcard_image_file_read_only(model->image);
}

const SdCardConfig& sdcard_model_config(const SdCardModel* model) {
    return model->config;
}

uint32_t sdcard_model_block_count(const SdCardModel* model) {
    return model->block_count;
}

uint64_t sdcard_model_blocks_written(const SdCardModel* model) {
    return model->blocks_written;
}

bool sdcard_model_has_power(const SdCardModel* model) {
    return model->powered;
}

namespace {

// Deterministic draw: it advances the caller's state and mixes a copy of it, so equal seeds repeat
// the same run.
uint64_t cut_draw(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The block being written when the power went: old, new or runs of both.
bool write_torn_block(SdCardModel* model, uint32_t block, const uint8_t* data) {
    const SdCardFaults& f = model->config.faults;
    // The block number is part of the seed, so the same cut setting can tear different blocks
    // differently.
    uint64_t state = f.power_cut_seed * 0x2545F4914F6CDD1Dull + block;
    SdCardCutBlock kind = f.power_cut_block;
    if(kind == SdCardCutBlock::Drawn) kind = static_cast<SdCardCutBlock>(cut_draw(state) % 3);
    // Keeping the old content needs no write and counts as success.
    if(kind == SdCardCutBlock::Old) return true;
    if(kind == SdCardCutBlock::New) return sdcard_image_file_write(model->image, block, 1, data);
    constexpr uint32_t kRun = 64;
    std::array<uint8_t, kBlockSize> mixed{};
    if(!sdcard_image_file_read(model->image, block, 1, mixed.data())) return false;
    // At least one run of each, so Mixed is never the same as Old or New.
    uint64_t keep = (cut_draw(state) & 0xFF) | 1u;
    // Each of the low eight bits picks one 64-byte run, a one taking the new data. A drawn byte
    // 0x24 becomes 0x25, so runs 0, 2 and 5 are new; 0xFF becomes 0x7F, which leaves run 7 old.
    if(keep == 0xFF) keep = 0x7F;
    for(uint32_t r = 0; r < kBlockSize / kRun; ++r) {
        if(keep >> r & 1) std::copy_n(data + r * kRun, kRun, mixed.data() + r * kRun);
    }
    return sdcard_image_file_write(model->image, block, 1, mixed.data());
}

}  // namespace

static bool answers(const SdCardModel* model) {
    return model->powered && !model->config.faults.removed;
}

// True only when the whole range lies inside the image; a range that straddles its end is not
// stored.
static bool stored(const SdCardModel* model, uint64_t block, uint32_t count) {
    return block + count <= model->image_blocks;
}

static bool is_bad(const SdCardModel* model, uint64_t block) {
    const auto& bad = model->config.faults.bad_blocks;
    return std::find(bad.begin(), bad.end(), block) != bad.end();
}

SdCardTransfer sdcard_model_identify(SdCardModel* model) {
    if(!answers(model)) return {SdCardResultNoResponse, 0, 0};
    return {SdCardResultOk, 0, model->config.timing.identify_ns};
}

// Delivers the blocks before the first bad one and reports how many those were. The range is
// checked first, so a request that runs past the capacity transfers nothing.
SdCardTransfer sdcard_model_read(SdCardModel* model, uint32_t block, uint32_t count, uint8_t* data) {
    const SdCardTiming& t = model->config.timing;
    if(!answers(model)) return {SdCardResultNoResponse, 0, 0};
    // Widened to 64 bits so that a block near the top of the 32-bit range cannot wrap round and
    // pass.
    if(static_cast<uint64_t>(block) + count > model->block_count) {
        return {SdCardResultOutOfRange, 0, t.command_ns};
    }
    uint32_t done = 0;
    while(done < count && !is_bad(model, static_cast<uint64_t>(block) + done)) done++;
    SimTimeNs busy = t.command_ns + t.read_block_ns * done;
    // With 1000 blocks in the image, reading 4 from block 998 takes 2 from the file and fills the
    // other 2 with zeros.
    if(done > 0 && !stored(model, block, done)) {
        // A card bigger than its image: the blocks past the image were never written.
        const uint32_t inside = block < model->image_blocks ? uint32_t(model->image_blocks - block) : 0;
        if(inside > 0 && !sdcard_image_file_read(model->image, block, inside, data)) {
            return {SdCardResultDataCrcError, 0, busy};
        }
        std::memset(data + size_t(inside) * kBlockSize, 0, size_t(done - inside) * kBlockSize);
    } else if(done > 0 && !sdcard_image_file_read(model->image, block, done, data)) {
        return {SdCardResultDataCrcError, 0, busy};
    }
    // The bad block costs a block time as well, though it is not counted as done.
    if(done < count) return {SdCardResultDataCrcError, done, busy + t.read_block_ns};
    return {SdCardResultOk, done, busy};
}

// Limits shorten the write in a fixed order: first a bad block, then a power cut. Only what is
// left goes to the image in one piece, and blocks_written grows after that succeeded.
SdCardTransfer sdcard_model_write(SdCardModel* model, uint32_t block, uint32_t count, const uint8_t* data) {
    const SdCardTiming& t = model->config.timing;
    const SdCardFaults& f = model->config.faults;
    if(!answers(model)) return {SdCardResultNoResponse, 0, 0};
    if(f.write_protected) return {SdCardResultWriteProtected, 0, t.command_ns};
    if(static_cast<uint64_t>(block) + count > model->block_count) {
        return {SdCardResultOutOfRange, 0, t.command_ns};
    }
    uint32_t done = 0;
    while(done < count && !is_bad(model, static_cast<uint64_t>(block) + done)) {
        // With a threshold of 5 and 3 blocks written before, a write of 4 stores two blocks and
        // the third goes bad. It joins bad_blocks, so later reads and writes of it fail too, while
        // the latch keeps a second block from following.
        if(f.bad_block_after_writes != 0 && !model->block_went_bad &&
           model->blocks_written + done == f.bad_block_after_writes) {
            model->block_went_bad = true;
            model->config.faults.bad_blocks.push_back(static_cast<uint64_t>(block) + done);
            break;
        }
        done++;
    }
    bool cut = false;
    if(f.power_cut_after_writes != 0) {
        // Blocks that may still be stored before the cut. With a cut after 10 and 8 written, a
        // write of 4 stores 2 and tears the third; a write of exactly 2 stores both and tears
        // none, but the power still goes.
        uint64_t left = f.power_cut_after_writes > model->blocks_written
                            ? f.power_cut_after_writes - model->blocks_written
                            : 0;
        if(done >= left) {
            done = static_cast<uint32_t>(left);
            cut = true;
        }
    }
    SimTimeNs busy = t.command_ns + t.write_block_ns * done;
    // Unlike reads, writes past the image have nowhere to go, so a range that is not wholly stored
    // is refused without touching the file.
    if(done > 0 && (!stored(model, block, done) || !sdcard_image_file_write(model->image, block, done, data))) {
        return {SdCardResultDataCrcError, 0, busy};
    }
    model->blocks_written += done;
    if(cut) {
        // Power is off before the callback runs, so code called from there already finds a card
        // that does not answer.
        model->powered = false;
        if(done < count && !write_torn_block(model, block + done, data + size_t(done) * kBlockSize)) {
            return {SdCardResultDataCrcError, done, busy};
        }
        if(model->config.on_power_cut) model->config.on_power_cut(model->config.on_power_cut_context);
        // The host sees no response even when all its blocks were stored; blocks_done tells the
        // difference.
        return {SdCardResultNoResponse, done, busy};
    }
    if(done < count) return {SdCardResultDataCrcError, done, busy + t.write_block_ns};
    return {SdCardResultOk, done, busy};
}

// ---- The command level ----

namespace {

constexpr uint32_t kOcrVoltageWindow = 0x00FF8000;  // 2.7-3.6 V
constexpr uint32_t kOcrBusyDone = 1u << 31;
constexpr uint32_t kOcrCcs = 1u << 30;
constexpr uint32_t kOcrEmmcSectorMode = 1u << 30;
constexpr uint32_t kOcrEmmcDual = 0x80;  // 1.70-1.95 V too

// R1 card status bits.
constexpr uint32_t kStatusOutOfRange = 1u << 31;
constexpr uint32_t kStatusWpViolation = 1u << 26;
constexpr uint32_t kStatusIllegal = 1u << 22;
constexpr uint32_t kStatusError = 1u << 19;
constexpr uint32_t kStatusReady = 1u << 8;
constexpr uint32_t kStatusSwitchError = 1u << 7;
constexpr uint32_t kStatusAppCmd = 1u << 5;

constexpr uint32_t kIdentificationHz = 400'000;
constexpr uint32_t kSdDefaultHz = 25'000'000, kSdHighHz = 50'000'000;
constexpr uint32_t kMmcDefaultHz = 26'000'000, kMmcHighHz = 52'000'000;
constexpr SimTimeNs kSwitchBusyNs = 1'000'000;

bool is_emmc(const SdCardModel* m) {
    return m->kind == SdCardKindEmmc;
}
// Decides whether the argument of a read or write command is a block number or a byte address.
bool block_addressed(const SdCardModel* m) {
    if(is_emmc(m)) return m->sector_mode;
    return m->kind == SdCardKindSdhc || m->kind == SdCardKindSdxc;
}

// Sets bits hi..lo of a 128-bit register held as four words, words[0] the top.
void put_bits(uint32_t w[4], unsigned hi, unsigned lo, uint64_t value) {
    // Bits are only ever set, so the words must be zeroed first. The lowest bit of value lands on
    // bit lo.
    for(unsigned bit = lo; bit <= hi; bit++, value >>= 1) {
        // Bit 127 is the top bit of word 0, bit 0 the lowest bit of word 3.
        const unsigned word = 3 - bit / 32;
        if(value & 1) w[word] |= 1u << (bit % 32);
    }
}

// Until the card has an address it only follows the slow identification clock. After that the
// limit depends on the high-speed switch.
uint32_t max_clock(const SdCardModel* m) {
    switch(m->state) {
    case SdCardStateIdle:
    case SdCardStateReady:
    case SdCardStateIdent:
        return kIdentificationHz;
    default:
        if(is_emmc(m)) return m->high_speed ? kMmcHighHz : kMmcDefaultHz;
        return m->high_speed ? kSdHighHz : kSdDefaultHz;
    }
}

SdCardResponse none() {
    return {SdCardReplyNone, {}, false};
}

// Builds the status from the state as it is now, so callers that change state call this first.
// Pending error bits are reported once and then cleared. State value 4 with no errors gives 0x800
// | 0x100 = 0x900.
SdCardResponse r1(SdCardModel* m, uint32_t extra = 0) {
    uint32_t status = m->pending_status | extra | (uint32_t(m->state) << 9);
    if(m->state != SdCardStatePrg && m->state != SdCardStateRcv) status |= kStatusReady;
    // The command entry clears app_next before dispatching, so this bit shows only in the reply to
    // CMD55, which sets the flag again first.
    if(m->app_next) status |= kStatusAppCmd;
    m->pending_status = 0;
    return {SdCardReplyOk, {status, 0, 0, 0}, false};
}

// The command was not legal in this state: no response, flagged in the next status.
SdCardResponse illegal(SdCardModel* m) {
    m->pending_status |= kStatusIllegal;
    return none();
}

void cid_of(const SdCardModel* m, uint32_t w[4]) {
    const SdCardIdentity& id = m->config.identity;
    std::memset(w, 0, 16);
    put_bits(w, 127, 120, id.manufacturer_id);
    if(is_emmc(m)) {
        put_bits(w, 113, 112, 1);  // BGA
        put_bits(w, 111, 104, uint8_t(id.oem_id[0]));
        // The identity supplies five characters; the sixth of the eMMC name is a space. Character
        // 0 fills bits 103 to 96, character 5 bits 63 to 56.
        for(int i = 0; i < 6; i++) put_bits(w, 103 - 8 * i, 96 - 8 * i, uint8_t(i < 5 ? id.product_name[i] : ' '));
        put_bits(w, 55, 48, (id.product_revision_major << 4) | (id.product_revision_minor & 0xF));
        put_bits(w, 47, 16, id.product_serial_number);
        put_bits(w, 15, 12, id.manufacturing_month);
        // Four bits of year counted from 2013, so 2024 is stored as 11.
        put_bits(w, 11, 8, (id.manufacturing_year - 2013) & 0xF);
    } else {
        put_bits(w, 119, 112, uint8_t(id.oem_id[0]));
        put_bits(w, 111, 104, uint8_t(id.oem_id[1]));
        for(int i = 0; i < 5; i++) put_bits(w, 103 - 8 * i, 96 - 8 * i, uint8_t(id.product_name[i]));
        put_bits(w, 63, 56, (id.product_revision_major << 4) | (id.product_revision_minor & 0xF));
        put_bits(w, 55, 24, id.product_serial_number);
        put_bits(w, 19, 12, (id.manufacturing_year - 2000) & 0xFF);
        put_bits(w, 11, 8, id.manufacturing_month);
    }
    // The end bit, fixed at 1. The checksum bits above it stay zero.
    put_bits(w, 0, 0, 1);
}

void csd_of(const SdCardModel* m, uint32_t w[4]) {
    std::memset(w, 0, 16);
    put_bits(w, 119, 112, 0x0E);  // TAAC 1 ms
    put_bits(w, 103, 96, 0x32);   // TRAN_SPEED 25 MHz
    put_bits(w, 95, 84, 0x5B5);   // command classes
    put_bits(w, 0, 0, 1);
    if(m->kind == SdCardKindSdhc || m->kind == SdCardKindSdxc) {
        put_bits(w, 127, 126, 1);
        put_bits(w, 83, 80, 9);
        // Capacity in units of 1024 blocks, less one: 16777216 blocks give 16383. The geometry has
        // already rounded the capacity down to such units.
        put_bits(w, 69, 48, m->block_count / 1024 - 1);
        put_bits(w, 46, 46, 1);
        put_bits(w, 45, 39, 0x7F);
        put_bits(w, 25, 22, 9);
        return;
    }
    // The older layout, used by standard-capacity SD and by eMMC. The size fields are those found
    // by sdcard_model_choose_geometry.
    put_bits(w, 127, 126, is_emmc(m) ? 3 : 0);
    if(is_emmc(m)) put_bits(w, 125, 122, 4);
    put_bits(w, 83, 80, m->read_bl_len);
    put_bits(w, 73, 62, m->c_size);
    put_bits(w, 49, 47, m->c_size_mult);
    put_bits(w, 46, 46, 1);
    put_bits(w, 45, 39, 0x7F);
    put_bits(w, 25, 22, m->read_bl_len);
}

// Rebuilds the register from scratch, which also undoes what the host switched. Needs block_count
// and the addressing mode to be settled.
void fill_ext_csd(SdCardModel* m) {
    uint8_t* e = m->ext_csd;
    std::memset(e, 0, 512);
    // A byte-addressed device reports 0 sectors here and leaves its size to the CSD.
    const uint32_t sectors = block_addressed(m) ? m->block_count : 0;
    std::memcpy(e + 212, &sectors, 4);  // SEC_COUNT, little-endian
    e[192] = 7;                         // EXT_CSD_REV
    e[196] = m->config.emmc_high_speed ? 0x03 : 0x01;  // DEVICE_TYPE: 26 MHz, and 52 MHz high speed
    e[183] = 0;                         // BUS_WIDTH
    e[185] = 0;                         // HS_TIMING
}

void sd_status_of(const SdCardModel* m, uint8_t out[64]) {
    std::memset(out, 0, 64);
    out[0] = uint8_t(m->width == 4 ? 0x80 : 0x00);  // DAT_BUS_WIDTH 2: 4 bits
    out[8] = 4;                                     // SPEED_CLASS: class 10
    out[9] = 0;
    out[10] = 0x90;                                 // AU_SIZE 4 MB
    out[14] = uint8_t(m->config.uhs_speed_grade ? 0x19 : 0x00);  // UHS grade 1, UHS AU 16 MB
}

// Handles the byte writes a host makes to EXT_CSD. Only bus width, high speed and index 187 are
// accepted; the last is stored without further effect.
SdCardResponse switch_mmc(SdCardModel* m, uint32_t arg, SimTimeNs now) {
    const uint32_t access = (arg >> 24) & 3, index = (arg >> 16) & 0xFF, value = (arg >> 8) & 0xFF;
    // Access 3 writes one byte. Argument 0x03B70200 is access 3, index 183, value 2, and sets
    // eight lines.
    bool ok = access == 3;
    if(ok && index == 183) {
        ok = value == 0 || value == 1 || value == 2;  // DDR modes are not offered
        if(ok) m->width = value == 0 ? 1 : (value == 1 ? 4 : 8);
    } else if(ok && index == 185) {
        ok = value <= 1 && (value == 0 || m->config.emmc_high_speed);
        if(ok) m->high_speed = value == 1;
    } else if(!(ok && index == 187)) {
        ok = false;
    }
    if(ok) m->ext_csd[index] = uint8_t(value);
    m->busy_until = now + kSwitchBusyNs;
    // The reply is built before the state change and before the error bit is added. A refused
    // switch therefore looks normal here, goes busy like the others and shows its error in the
    // next R1.
    SdCardResponse r = r1(m);
    m->state = SdCardStatePrg;
    if(!ok) m->pending_status |= kStatusSwitchError;
    return r;
}

// Opens the data phase of a block command. A refused one answers with an error bit and stays in
// tran, so no data call will follow it.
SdCardResponse start_blocks(SdCardModel* m, uint32_t arg, bool write, bool multi) {
    // On a byte-addressed card argument 1024 means block 2.
    const uint64_t block = block_addressed(m) ? arg : arg / 512;
    if(!block_addressed(m) && arg % 512 != 0) return r1(m, 1u << 30);  // ADDRESS_ERROR
    if(block >= m->block_count) return r1(m, kStatusOutOfRange);
    if(write && m->config.faults.write_protected) return r1(m, kStatusWpViolation);
    SdCardResponse r = r1(m);
    m->data = write ? SdCardModel::Data::Write : SdCardModel::Data::Read;
    m->multi = multi;
    m->next_block = block;
    m->state = write ? SdCardStateRcv : SdCardStateData;
    return r;
}

// Copies the bytes, since callers pass local arrays that are gone by the time the host reads. The
// size must not exceed the 512 bytes of reg.
SdCardResponse send_register(SdCardModel* m, const uint8_t* bytes, uint32_t size) {
    SdCardResponse r = r1(m);
    std::memcpy(m->reg, bytes, size);
    m->reg_size = size;
    m->data = SdCardModel::Data::Register;
    m->state = SdCardStateData;
    return r;
}

SdCardResponse app_command(SdCardModel* m, uint8_t index, uint32_t arg, SimTimeNs now) {
    switch(index) {
    case 41: {  // SD_SEND_OP_COND
        if(m->state != SdCardStateIdle) return illegal(m);
        // The first call starts the initialisation time. Later polls leave it running, so the host
        // repeats the command until the busy-done bit appears.
        if(!m->init_started) {
            m->init_started = true;
            m->ready_at = now + m->config.timing.identify_ns;
        }
        // A host offering only voltages outside the window sends the card inactive, and from then
        // on it ignores every command, CMD0 included, until sdcard_model_power_cycle. An argument
        // with no voltage bits is a mere query and gets the window back.
        if((arg & kOcrVoltageWindow) == 0 && (arg & 0x00FFFFFF) != 0) {
            m->state = SdCardStateIna;
            return none();
        }
        uint32_t ocr = kOcrVoltageWindow;
        // A query without voltage bits never completes initialisation, however late it comes.
        if(now >= m->ready_at && (arg & kOcrVoltageWindow)) {
            ocr |= kOcrBusyDone;
            const bool hc = m->kind == SdCardKindSdhc || m->kind == SdCardKindSdxc;
            // High capacity is confirmed only if the host announced support for it in the same
            // bit.
            if(hc && (arg & kOcrCcs)) ocr |= kOcrCcs;
            m->state = SdCardStateReady;
        }
        return {SdCardReplyOk, {ocr, 0, 0, 0}, false};
    }
    case 6:  // SET_BUS_WIDTH
        if(m->state != SdCardStateTran) return illegal(m);
        // Only 0 (one line) and 2 (four lines) are valid widths; a refusal leaves the current
        // width in place.
        if(m->config.refuses_bus_width || (arg & 3) == 1 || (arg & 3) == 3) return r1(m, kStatusError);
        m->width = (arg & 3) == 2 ? 4 : 1;
        return r1(m);
    case 13: {  // SD_STATUS
        if(m->state != SdCardStateTran) return illegal(m);
        uint8_t status[64];
        sd_status_of(m, status);
        return send_register(m, status, 64);
    }
    case 51: {  // SEND_SCR
        if(m->state != SdCardStateTran) return illegal(m);
        // The low half of the second byte lists the bus widths: 5 offers one and four lines, 1
        // offers one line only.
        const uint8_t scr[8] = {0x02, uint8_t(m->config.scr_4bit ? 0x35 : 0x31), 0x80, 0, 0, 0, 0, 0};
        return send_register(m, scr, 8);
    }
    default:
        return illegal(m);
    }
}

}  // namespace

// Whether the standard-capacity CSD can say exactly `blocks`.
static bool csd_v1_exact(uint64_t blocks) {
    // Tries the units the size fields can form, from 2^11 bytes (4 blocks) to 2^20 bytes (2048
    // blocks), with 1 to 4096 units each. 1000 blocks fit as 250 units of 4; 1001 blocks fit none.
    for(uint32_t shift = 2 + 9; shift <= 7 + 2 + 11; shift++) {
        const uint64_t unit = (1ull << shift) / 512;
        if(blocks % unit == 0 && blocks / unit >= 1 && blocks / unit <= 4096) return true;
    }
    return false;
}

// Settles kind, addressing mode, size fields and block_count, in that order, as each depends on
// the one before. For the automatic kind, 1000000 blocks are no multiple of 1024, and the largest
// unit dividing them, 64, would need 15625 units, so they become an eMMC device.
static void sdcard_model_choose_geometry(SdCardModel* m) {
    uint64_t blocks = m->config.capacity_blocks ? m->config.capacity_blocks : m->image_blocks;
    SdCardKind kind = m->config.kind;
    if(kind == SdCardKindAuto) {
        // A size no SD card can report exactly is served as an eMMC device
        // in sector mode, whose EXT_CSD counts every sector.
        if(blocks >= 1024 && blocks % 1024 == 0) {
            kind = SdCardKindSdhc;
        } else if(csd_v1_exact(blocks)) {
            kind = SdCardKindSdsc;
        } else {
            kind = SdCardKindEmmc;
            m->sector_mode = true;
        }
    }
    m->kind = kind;
    // Above 2 GiB a forced eMMC kind needs sector mode too, because its CSD cannot express the
    // size.
    if(kind == SdCardKindEmmc && blocks * 512 > (2ull << 30)) m->sector_mode = true;
    const bool csd_v1 = kind == SdCardKindSdV1 || kind == SdCardKindSdsc || (kind == SdCardKindEmmc && !m->sector_mode);
    if(kind == SdCardKindSdhc || kind == SdCardKindSdxc) {
        // Rounds down to whole units of 1024 blocks and caps at the 4194304 units that the 22-bit
        // size field can count.
        blocks = std::min<uint64_t>(blocks / 1024 * 1024, 4194304ull * 1024);
    } else if(csd_v1) {
        // The largest capacity (C_SIZE + 1) x 2^(C_SIZE_MULT + 2 + READ_BL_LEN)
        // not above the image, preferring the smallest block length that reaches it.
        uint64_t best = 0;
        // A card forced to standard capacity on 1001 blocks becomes 250 units of 4, so 1000 blocks
        // with a c_size of 249. Larger units that also reach 1000 do not replace it, as only a
        // strictly better result is taken.
        for(uint32_t bl = 9; bl <= 11; bl++) {
            for(uint32_t mult = 0; mult <= 7; mult++) {
                const uint64_t unit_blocks = (1ull << (mult + 2 + bl)) / 512;
                // The size field has 12 bits, hence at most 4096 units.
                const uint64_t units = std::min<uint64_t>(blocks / unit_blocks, 4096);
                if(units == 0) continue;
                if(units * unit_blocks > best) {
                    best = units * unit_blocks;
                    m->read_bl_len = bl;
                    m->c_size_mult = mult;
                    m->c_size = uint32_t(units - 1);
                }
            }
        }
        blocks = best;
    } else {
        m->c_size = 0xFFF;  // eMMC above 2 GB: the size is in EXT_CSD
        m->c_size_mult = 7;
        m->read_bl_len = 9;
    }
    m->block_count = static_cast<uint32_t>(std::min(blocks, kMaxBlocks));
    // Comes last, since the sector count is taken from block_count.
    fill_ext_csd(m);
}

SdCardKind sdcard_model_kind(const SdCardModel* model) {
    return model->kind;
}

SdCardState sdcard_model_state(const SdCardModel* model) {
    return model->state;
}

SimTimeNs sdcard_model_busy_until(const SdCardModel* model) {
    return model->busy_until;
}

// Returns the protocol to its start, as CMD0 does too. Image, faults, command counts and written
// blocks are untouched, and ready_at may stay stale because init_started is cleared.
void sdcard_model_power_cycle(SdCardModel* m) {
    m->state = SdCardStateIdle;
    m->app_next = false;
    m->init_started = false;
    m->rca = 0;
    m->width = 1;
    m->high_speed = false;
    m->block_len = 512;
    m->pending_status = 0;
    m->data = SdCardModel::Data::None;
    fill_ext_csd(m);
}

uint32_t sdcard_model_command_count(const SdCardModel* model, uint8_t index) {
    return model->commands[index & 63];
}

uint8_t sdcard_model_bus_width(const SdCardModel* model) {
    return model->width;
}

// Entry for each command on the bus. Checks run from the outside in: presence, clock, end of
// programming, then application or plain meaning, and last the state the command needs. The count
// goes up even when the card does not answer.
SdCardResponse sdcard_model_command(SdCardModel* m, uint8_t index, uint32_t arg, SdCardBus bus, SimTimeNs now) {
    m->commands[index & 63]++;
    if(!answers(m) || m->state == SdCardStateIna) return none();
    // Too fast a clock garbles the reply and the command has no effect, except that a preceding
    // CMD55 is forgotten.
    if(bus.clock_hz > max_clock(m)) {
        m->app_next = false;
        return {SdCardReplyGarbled, {}, false};
    }
    // Must come before the state checks below, or a card done with programming would refuse
    // commands that need tran.
    if(m->state == SdCardStatePrg && now >= m->busy_until) m->state = SdCardStateTran;
    const bool app = m->app_next;
    m->app_next = false;
    if(index == 0) {
        sdcard_model_power_cycle(m);
        return none();  // CMD0 has no response
    }
    // Only these have an application meaning; any other index after CMD55 is the plain command.
    if(app && !is_emmc(m) && (index == 6 || index == 13 || index == 41 || index == 51)) {
        return app_command(m, index, arg, now);
    }
    switch(index) {
    case 1:  // SEND_OP_COND (eMMC)
        if(!is_emmc(m) || m->state != SdCardStateIdle) return illegal(m);
        {
            if(!m->init_started) {
                m->init_started = true;
                m->ready_at = now + m->config.timing.identify_ns;
            }
            uint32_t ocr = kOcrVoltageWindow | kOcrEmmcDual;
            if(block_addressed(m)) ocr |= kOcrEmmcSectorMode;
            // Polled like the SD counterpart; the card enters ready on the first poll at or after
            // ready_at.
            if(now >= m->ready_at) {
                ocr |= kOcrBusyDone;
                m->state = SdCardStateReady;
            }
            return {SdCardReplyOk, {ocr, 0, 0, 0}, false};
        }
    case 2:  // ALL_SEND_CID
        if(m->state != SdCardStateReady) return illegal(m);
        {
            SdCardResponse r{SdCardReplyOk, {}, true};
            cid_of(m, r.words);
            m->state = SdCardStateIdent;
            return r;
        }
    case 3:  // SEND_RELATIVE_ADDR (SD) / SET_RELATIVE_ADDR (eMMC)
        if(m->state != SdCardStateIdent && m->state != SdCardStateStby) return illegal(m);
        // An eMMC device takes the address the host gives; an SD card picks its own below.
        if(is_emmc(m)) {
            m->rca = uint16_t(arg >> 16);
            SdCardResponse r = r1(m);
            m->state = SdCardStateStby;
            return r;
        }
        // Each request gives a new address: 0x1234, then 0x2468. Zero is skipped because CMD7 with
        // address 0 deselects.
        m->rca = uint16_t(m->rca + 0x1234);
        if(m->rca == 0) m->rca = 0x1234;
        m->state = SdCardStateStby;
        // R6: RCA and status bits 23, 22, 19, 12..0.
        return {SdCardReplyOk, {(uint32_t(m->rca) << 16) | (uint32_t(SdCardStateStby) << 9) | kStatusReady, 0, 0, 0},
                false};
    case 6:  // SWITCH (eMMC); SD cards are never switched here
        if(!is_emmc(m) || m->state != SdCardStateTran) return illegal(m);
        return switch_mmc(m, arg, now);
    case 7:  // SELECT/DESELECT_CARD
        // The card's own address selects it. Any other address, 0 included, sends a selected card
        // back to stby without a reply.
        if(uint16_t(arg >> 16) == m->rca && m->rca != 0) {
            if(m->state != SdCardStateStby) return illegal(m);
            SdCardResponse r = r1(m);
            m->state = SdCardStateTran;
            return r;
        }
        if(m->state == SdCardStateTran) m->state = SdCardStateStby;
        return none();
    case 8:
        if(is_emmc(m)) {  // SEND_EXT_CSD
            if(m->state != SdCardStateTran) return illegal(m);
            return send_register(m, m->ext_csd, 512);
        }
        // SEND_IF_COND: v1 cards do not know it.
        if(m->kind == SdCardKindSdV1 || m->state != SdCardStateIdle) return illegal(m);
        // Only voltage code 1 is accepted. Argument 0x1AA carries it and comes back as 0x1AA,
        // check pattern included.
        if(((arg >> 8) & 0xF) != 1) return none();
        return {SdCardReplyOk, {arg & 0xFFF, 0, 0, 0}, false};
    case 9:  // SEND_CSD
        if(m->state != SdCardStateStby || uint16_t(arg >> 16) != m->rca) return illegal(m);
        {
            SdCardResponse r{SdCardReplyOk, {}, true};
            csd_of(m, r.words);
            return r;
        }
    case 12:  // STOP_TRANSMISSION
        if(m->state == SdCardStateData) {
            m->data = SdCardModel::Data::None;
            // The reply still shows the data state, as the card leaves it only afterwards.
            SdCardResponse r = r1(m);
            m->state = SdCardStateTran;
            return r;
        }
        if(m->state == SdCardStateRcv) {
            m->data = SdCardModel::Data::None;
            SdCardResponse r = r1(m);
            // Programming ends at the busy_until that the last data write set.
            m->state = SdCardStatePrg;
            return r;
        }
        return illegal(m);
    case 13:  // SEND_STATUS
        // A status request for another address is not for this card and gets silence, not an
        // error.
        if(uint16_t(arg >> 16) != m->rca) return none();
        return r1(m);
    case 16:  // SET_BLOCKLEN
        if(m->state != SdCardStateTran) return illegal(m);
        // Any length is accepted here; block commands are refused later unless it is 512.
        m->block_len = arg;
        return r1(m);
    case 17:
    case 18:
    case 24:
    case 25:
        if(m->state != SdCardStateTran) return illegal(m);
        if(m->block_len != 512) return r1(m, 1u << 29);  // BLOCK_LEN_ERROR
        return start_blocks(m, arg, index >= 24, index == 18 || index == 25);
    case 55:  // APP_CMD
        if(is_emmc(m)) return illegal(m);
        // Set before the reply is built, so the reply carries the APP_CMD bit.
        m->app_next = true;
        return r1(m);
    default:
        return illegal(m);
    }
}

namespace {

// Device time to move `bytes` over the bus: each block with its CRC and
// start/end bits on every line, or the card's own pace if it is slower.
SimTimeNs bus_ns(uint32_t bytes, SdCardBus bus) {
    // A stopped clock counts as no time, which also avoids dividing by zero.
    if(bus.clock_hz == 0) return 0;
    const uint64_t width = bus.bus_width ? bus.bus_width : 1;
    // One block of 512 bytes on four lines takes 1024 + 18 = 1042 cycles, or 41680 ns at 25 MHz.
    const uint64_t cycles = uint64_t(bytes) * 8 / width + 18 * ((bytes + 511) / 512);
    return cycles * 1'000'000'000ull / bus.clock_hz;
}

}  // namespace

// Moves data for the phase that an earlier command opened, and fails without a response if there
// is none. A register or a single block closes the phase; a multiple read stays open until CMD12.
SdCardData sdcard_model_data_read(SdCardModel* m, uint8_t* data, uint32_t bytes, SdCardBus bus, SimTimeNs now) {
    (void)now;
    if(!answers(m)) return {SdCardResultNoResponse, 0, 0};
    if(m->state != SdCardStateData) return {SdCardResultNoResponse, 0, 0};
    if(bus.clock_hz > max_clock(m) || bus.bus_width != m->width) {
        // Garbled on the lines: the CRC of the first block fails.
        m->data = SdCardModel::Data::None;
        m->state = SdCardStateTran;
        return {SdCardResultDataCrcError, 0, bus_ns(std::min<uint32_t>(bytes, 512), bus)};
    }
    if(m->data == SdCardModel::Data::Register) {
        // The register goes out in one call; asking for fewer bytes drops the rest.
        const uint32_t n = std::min(bytes, m->reg_size);
        std::memcpy(data, m->reg, n);
        m->data = SdCardModel::Data::None;
        m->state = SdCardStateTran;
        return {SdCardResultOk, n, bus_ns(n, bus)};
    }
    // Only whole blocks move: 1000 bytes transfer one block.
    uint32_t count = bytes / 512;
    if(!m->multi) count = std::min<uint32_t>(count, 1);
    if(m->next_block + count > m->block_count) {
        // Past the end the card stops with OUT_OF_RANGE.
        const uint32_t inside = uint32_t(m->block_count - m->next_block);
        // Delivers the blocks up to the end of the card. The state stays data, so the host still
        // has to stop the transfer, and that reply carries the range error.
        SdCardTransfer t = sdcard_model_read(m, uint32_t(m->next_block), inside, data);
        m->pending_status |= kStatusOutOfRange;
        return {SdCardResultOutOfRange, t.blocks_done * 512, t.busy_ns + bus_ns(t.blocks_done * 512, bus)};
    }
    SdCardTransfer t = sdcard_model_read(m, uint32_t(m->next_block), count, data);
    m->next_block += t.blocks_done;
    if(!m->multi) {
        m->data = SdCardModel::Data::None;
        m->state = SdCardStateTran;
    }
    const SimTimeNs line = bus_ns(t.blocks_done * 512, bus);
    // Card and bus work side by side, so the slower of the two sets the time.
    return {t.result, t.blocks_done * 512, std::max(t.busy_ns, line)};
}

// Counterpart of the read for blocks going to the card. It ends in prg for a single block and
// stays in rcv for a multiple write.
SdCardData sdcard_model_data_write(SdCardModel* m, const uint8_t* data, uint32_t bytes, SdCardBus bus, SimTimeNs now) {
    if(!answers(m)) return {SdCardResultNoResponse, 0, 0};
    if(m->state != SdCardStateRcv || m->data != SdCardModel::Data::Write) return {SdCardResultNoResponse, 0, 0};
    if(bus.clock_hz > max_clock(m) || bus.bus_width != m->width) {
        m->data = SdCardModel::Data::None;
        m->state = SdCardStateTran;
        return {SdCardResultDataCrcError, 0, bus_ns(std::min<uint32_t>(bytes, 512), bus)};
    }
    uint32_t count = bytes / 512;
    if(!m->multi) count = std::min<uint32_t>(count, 1);
    // Unlike a read, a write past the end is refused whole: no block is stored and the state stays
    // rcv.
    if(m->next_block + count > m->block_count) {
        m->pending_status |= kStatusOutOfRange;
        return {SdCardResultOutOfRange, 0, 0};
    }
    SdCardTransfer t = sdcard_model_write(m, uint32_t(m->next_block), count, data);
    m->next_block += t.blocks_done;
    const SimTimeNs line = bus_ns(t.blocks_done * 512, bus);
    const SimTimeNs busy = std::max(t.busy_ns, line);
    if(!m->multi) {
        m->data = SdCardModel::Data::None;
        m->state = SdCardStatePrg;
        // The next command at or after this moment moves the card on to tran.
        m->busy_until = now + busy;
    } else {
        // The card keeps receiving; this time matters once CMD12 has put it into prg.
        m->busy_until = now + busy;
    }
    // A block the card could not take: a single write ends, a multiple one
    // waits in rcv for the host's stop.
    if(t.result != SdCardResultOk && t.result != SdCardResultNoResponse && !m->multi) {
        // Overrides the prg state set above, so the card can take the next command at once.
        m->data = SdCardModel::Data::None;
        m->state = SdCardStateTran;
    }
    return {t.result, t.blocks_done * 512, busy};
}
