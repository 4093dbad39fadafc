// The SD/MMC host on SDMMC1: card identification (an eMMC device first, an SD
// card if that fails), bus width and clock, and 512-byte block transfers by
// the peripheral's internal DMA, completed from the SDMMC interrupt.
#include "yora_hal_sdmmc.h"

#include <string.h>

#include "check.h"
#include "chip_core.h"
#include "chip_sdmmc.h"
#include "kernel.h"
#include "log.h"
#include "yora_event_flag.h"
#include "yora_hal_interrupt.h"

// Brings up one card and moves blocks for the storage code, with all state in two file-wide
// structs: sdmmc1 for the card and host settings, dma_context for the transfer in flight. Card
// set-up fills in the type, size and address that later transfers rely on, so it has to succeed
// first. A transfer then starts the DMA, waits for an event that the interrupt handler sets, and
// polls the card until it is back in its transfer state. Nothing here locks the shared state or
// the single bounce buffer, so callers must not overlap transfers or run one during set-up.
#define TAG "YoraHalSDMMC"

namespace {

constexpr uint32_t kBlockSize = 512;
constexpr uint32_t kDataTimeoutCycles = 5000000;
// Taken as given, not measured: the dividers and the reported card clock are worked out from this
// figure, so it must match the clock that really feeds the block.
constexpr uint32_t kKernelClockHz = 160000000;
constexpr uint32_t kIdentificationHz = 400000;
// The card stays in default speed (the SD sequence never switches with CMD6).
constexpr uint32_t kSdDefaultSpeedHz = 25000000;
constexpr uint32_t kMmcHighSpeedHz = 52000000;
constexpr uint32_t kPowerUpMs = 135;
// Bounds the number of polls, not the time, both for the power-up loops and for the ready wait
// after an eMMC SWITCH.
constexpr uint32_t kMaxVoltTrial = 65535;
// In microseconds, unlike the FIFO limit below, which is in milliseconds and multiplied by 1000
// where it is used.
constexpr uint32_t kSetupWaitUs = 5000000;
constexpr uint32_t kFifoTimeoutMs = 5000;

// Separate bits, because one transfer can report both at once: the data arrived but the stop
// command after it failed.
constexpr uint32_t kEventComplete = 1;
constexpr uint32_t kEventError = 2;

// Tells the interrupt handler what is in flight. With the DMA bit clear it sends no stop command
// after a data end and signals no data error.
constexpr uint32_t kStateDma = 1u << 0;
constexpr uint32_t kStateMulti = 1u << 1;
constexpr uint32_t kStateSingle = 1u << 2;

constexpr uint32_t kCardStatusLocked = 1u << 25;
constexpr uint32_t kCardStatusReadyForData = 1u << 8;
constexpr uint32_t kCardStatusSwitchError = 1u << 7;

constexpr uint32_t kSdHighCapacityArg = 0xC1100000;
// The top byte, 0xC0, is also what sdmmc_init_mmc looks for in the answer: bit 31 for power-up
// done and bit 30 for sector addressing.
constexpr uint32_t kMmcOcrArg = 0xC0FF8000;

// Values as they stand in the four-bit state field of the card status, so card_state_of can be
// compared with them directly. 255 lies outside what that field can hold.
enum SdCardState {
    SdCardStateReady = 1,
    SdCardStateIdentification = 2,
    SdCardStateStandby = 3,
    SdCardStateTransfer = 4,
    SdCardStateSending = 5,
    SdCardStateReceiving = 6,
    SdCardStateProgramming = 7,
    SdCardStateDisconnected = 8,
    SdCardStateError = 255,
};

struct CardCSDInfo {
    uint8_t csd_structure;
    uint8_t read_bl_len;
    uint32_t c_size;
    uint8_t c_size_mult;
};

struct CardStatus {
    uint8_t data_bus_width;
    uint8_t secured_mode;
    uint16_t card_type;
    uint32_t protected_area_size;
    uint8_t speed_class;
    uint8_t performance_move;
    uint8_t allocation_unit_size;
    uint16_t erase_size;
    uint8_t erase_timeout;
    uint8_t erase_offset;
    uint8_t uhs_speed_grade;
    uint8_t uhs_allocation_unit_size;
    uint8_t video_speed_class;
};

// What is known of the card in the slot. The info part is zeroed before each identification
// attempt; ext_csd_reg is filled on the eMMC path only.
struct SdMmc {
    CardCSDInfo csd;
    CardStatus status;
    YoraHalSdInfo info;
    // Kept unshifted. Commands that address the card want it in the upper 16 bits, hence the shift
    // by 16 at the calls.
    uint32_t card_rca;
    // Set only at the end of a successful yora_hal_sdmmc_init_card, and cleared when a transfer
    // fails once it is past the range check.
    bool card_alive;
    uint8_t ext_csd_reg[512];
    uint32_t cid[4];
    uint32_t csd_raw[4];
    uint32_t kernel_hz;
    // The settings last given to the host. card_clock_hz reads the divider back from here, so
    // changes should go through host_configure.
    SDMMC_Init_t host;
};

// Shared between the calling code and the interrupt handler; the volatile fields are the ones both
// sides touch directly.
struct SdMmcDmaContext {
    const uint8_t* tx_buffer;
    uint8_t* rx_buffer;
    uint32_t rx_size;
    uint32_t tx_size;
    volatile uint32_t state;
    volatile uint32_t hal_error;
    // Null when the set-up ran without an RTOS. transfer_blocks may then fill it for the length of
    // one transfer.
    YoraEventFlag* event;
    volatile uint32_t event_flags;
};

SdMmc sdmmc1;
SdMmcDmaContext dma_context;
// Holds one block for callers whose buffer is not word-aligned; its own alignment satisfies the
// check in start_dma.
alignas(4) uint8_t bounce_buffer[kBlockSize];

// ---- Events: the RTOS's event flag, or a polled word before it runs. ----

bool use_event_flag() {
    // Both conditions matter: the flag may be allocated before the kernel starts, and until then
    // waiting has to go through the polled word.
    return dma_context.event && yora_kernel_is_running();
}

void event_set(uint32_t bits) {
    if(use_event_flag()) {
        yora_event_flag_set(dma_context.event, bits);
    } else {
        dma_context.event_flags = dma_context.event_flags | bits;
    }
}

void event_clear(uint32_t bits) {
    if(use_event_flag()) {
        yora_event_flag_clear(dma_context.event, bits);
    } else {
        dma_context.event_flags = dma_context.event_flags & ~bits;
    }
}

// The unsigned subtraction stays right when the cycle counter wraps: from 0xFFFFFFF0 to 0x10 gives
// 0x20 cycles elapsed.
struct UsTimer {
    uint32_t start, cycles;
    bool expired() const { return chip_core_cycle_count() - start >= cycles; }
};
UsTimer us_timer(uint32_t us) {
    // Multiplied in 64 bits but stored in 32, so the limit must stay under 2^32 cycles, about 26.8
    // s on a 160 MHz core. The 5 s limits used here take 800,000,000 cycles at that speed.
    return {chip_core_cycle_count(), uint32_t(uint64_t(us) * (chip_core_clock_hz() / 1000000U))};
}

// Returns the bits that arrived or a YoraFlagError value. The polled branch consumes the bits it
// returns and leaves the others set.
uint32_t yora_hal_sdmmc_event_wait(uint32_t mask, uint32_t timeout_ms) {
    if(use_event_flag()) return yora_event_flag_wait(dma_context.event, mask, YoraFlagWaitAny, timeout_ms);
    const UsTimer t = us_timer(timeout_ms * 1000U);
    for(;;) {
        const uint32_t got = dma_context.event_flags & mask;
        if(got) {
            dma_context.event_flags = dma_context.event_flags & ~got;
            return got;
        }
        if(t.expired()) return YoraFlagErrorTimeout;
        chip_core_wait_for_interrupt();
    }
}

// ---- Errors ----

YoraHalSdError translate_sd_error(uint32_t error) {
    if(error == SDMMC_ERROR_NONE) return YoraHalSdErrorNone;
    // Subtracting one flips the lowest set bit and those below it, so the AND is zero only for a
    // single bit: 0x28 & 0x27 leaves 0x20 and is reported as Other.
    if(error & (error - 1)) return YoraHalSdErrorOther;  // more than one bit
    if(error == SDMMC_ERROR_DATA_CRC_FAIL) return YoraHalSdErrorDataCrcFail;
    // From 0x8 (data timeout) up to 0x80000000 (timeout) the bits follow the
    // enumerators in order; the command CRC and response timeout bits have none.
    for(uint32_t bit = 3; bit < 32; bit++) {
        // Bit 3 (0x8) becomes enumerator 2 and bit 31 becomes 30. This ties the enum's order to
        // the error bits: inserting an enumerator in the middle would shift the results.
        if(error == (1u << bit)) return YoraHalSdError(bit - 1);
    }
    return YoraHalSdErrorOther;
}

bool is_high_capacity() {
    // Decides the unit of a transfer address, blocks or bytes, so the type must be known before
    // the first transfer.
    return sdmmc1.info.type == YoraHalSdTypeHCXC || sdmmc1.info.type == YoraHalSdTypeMMCHighCapacity;
}

bool is_mmc() {
    return sdmmc1.info.type == YoraHalSdTypeMMCLowCapacity || sdmmc1.info.type == YoraHalSdTypeMMCHighCapacity;
}

uint32_t card_clock_hz() {
    const uint32_t div = sdmmc1.host.clock_divider;
    // A divider of 0 passes the kernel clock through; otherwise it is divided by twice the value,
    // so 4 gives 160 / 8 = 20 MHz. Before the first card set-up the result is 0.
    return div == 0 ? sdmmc1.kernel_hz : sdmmc1.kernel_hz / (2 * div);
}

// The smallest divider that keeps the card clock at or below `max_hz`.
uint32_t divider_for(uint32_t max_hz) {
    if(sdmmc1.kernel_hz <= max_hz) return 0;
    // Rounds up, since rounding down would overshoot the limit. For 25 MHz, 160 / 50 = 3.2 becomes
    // 4 and gives 20 MHz, where 3 would give 26.7 MHz; for 52 MHz the divider is 2, giving 40 MHz.
    return (sdmmc1.kernel_hz + 2 * max_hz - 1) / (2 * max_hz);
}

// Changes the host's side only. The card has to be told of a new bus width or speed first, or the
// two no longer agree on the data lines.
void host_configure(uint8_t bus_width, bool power_save, uint32_t divider) {
    sdmmc1.host.bus_width = bus_width;
    sdmmc1.host.power_save = power_save;
    sdmmc1.host.hardware_flow_control = true;
    sdmmc1.host.falling_edge = false;
    sdmmc1.host.clock_divider = divider;
    SDMMC_Init(sdmmc1.kernel_hz, &sdmmc1.host);
}

uint32_t low_speed_start() {
    // Back to one data line and a divider of 160,000,000 / 800,000 = 200. The SD attempt needs
    // this too, as a failed eMMC attempt may have left a wider bus or a faster clock.
    host_configure(1, false, sdmmc1.kernel_hz / (2 * kIdentificationHz));
    const uint32_t e = SDMMC_PowerState_ON();
    // 74 card clock cycles before the first command.
    const UsTimer t = us_timer(74000000U / card_clock_hz() + 1);
    // At 400 kHz the wait is 74,000,000 / 400,000 + 1 = 186 microseconds. It is a busy wait, so it
    // also works before the kernel runs.
    while(!t.expired()) {
    }
    return e;
}

// ---- Register decoding ----

uint32_t bits(const uint32_t w[4], unsigned hi, unsigned lo) {
    // Bit 127 is the top bit of w[0], as the long response arrives in four words. A field may
    // cross words: 73 to 62 takes bits 9 to 0 of w[1], then bits 31 and 30 of w[2]. Testing before
    // the decrement lets lo be 0 without the unsigned counter wrapping.
    uint32_t v = 0;
    for(unsigned b = hi + 1; b-- > lo;) v = (v << 1) | ((w[3 - b / 32] >> (b % 32)) & 1U);
    return v;
}

uint32_t card_state_of(uint32_t status) {
    // Bits 12 to 9 of the status: 0x900 gives 4, the transfer state, with the ready bit 8 set
    // beside it.
    return (status >> 9) & 0xF;
}

// The two card families lay out this register differently, so info.type must be set before the
// call.
void decode_cid() {
    const uint32_t* c = sdmmc1.cid;
    YoraHalSdInfo& info = sdmmc1.info;
    info.manufacturer_id = uint8_t(bits(c, 127, 120));
    if(is_mmc()) {
        info.oem_id[0] = char(bits(c, 111, 104));
        info.oem_id[1] = '\0';
        // One character per pass, from bits 103 to 96 down to bits 71 to 64.
        for(int i = 0; i < 5; i++) info.product_name[i] = char(bits(c, 103 - 8 * i, 96 - 8 * i));
        info.product_revision_major = uint8_t(bits(c, 55, 52));
        info.product_revision_minor = uint8_t(bits(c, 51, 48));
        info.product_serial_number = bits(c, 47, 16);
        info.manufacturing_month = uint8_t(bits(c, 15, 12));
        // A four-bit year counted from 2013: a field of 3 reads as 2016. SD cards below use eight
        // bits counted from 2000.
        info.manufacturing_year = uint16_t(2013 + bits(c, 11, 8));
    } else {
        info.oem_id[0] = char(bits(c, 119, 112));
        info.oem_id[1] = char(bits(c, 111, 104));
        for(int i = 0; i < 5; i++) info.product_name[i] = char(bits(c, 103 - 8 * i, 96 - 8 * i));
        info.product_revision_major = uint8_t(bits(c, 63, 60));
        info.product_revision_minor = uint8_t(bits(c, 59, 56));
        info.product_serial_number = bits(c, 55, 24);
        info.manufacturing_year = uint16_t(2000 + bits(c, 19, 12));
        info.manufacturing_month = uint8_t(bits(c, 11, 8));
    }
    info.oem_id[2] = '\0';
    info.product_name[5] = '\0';
}

// Block count from the CSD (or EXT_CSD). The standard-capacity product
// (C_SIZE + 1) x 2^(C_SIZE_MULT + 2) x 2^READ_BL_LEN reaches 2^32 bytes on a
// 4 GB card, so it is taken as a shift in 64 bits.
void decode_csd() {
    const uint32_t* c = sdmmc1.csd_raw;
    CardCSDInfo& csd = sdmmc1.csd;
    csd.csd_structure = uint8_t(bits(c, 127, 126));
    csd.read_bl_len = uint8_t(bits(c, 83, 80));
    uint64_t blocks = 0;
    // The type must be set by now, and for a high-capacity eMMC the EXT_CSD must have been read,
    // because its size comes from there and not from the CSD.
    switch(sdmmc1.info.type) {
    case YoraHalSdTypeSC:
    case YoraHalSdTypeMMCLowCapacity:
        csd.c_size = bits(c, 73, 62);
        csd.c_size_mult = uint8_t(bits(c, 49, 47));
        // With C_SIZE 4095, C_SIZE_MULT 7 and READ_BL_LEN 9 the shift is 18: 4096 << 18 is 2^30
        // bytes, and >> 9 makes that 2,097,152 blocks.
        blocks = (uint64_t(csd.c_size) + 1) << (csd.c_size_mult + 2 + csd.read_bl_len) >> 9;
        break;
    case YoraHalSdTypeHCXC:
        csd.c_size = bits(c, 69, 48);
        // C_SIZE counts units of 512 KiB, which is 1024 blocks each: 15159 gives 15,523,840
        // blocks.
        blocks = (uint64_t(csd.c_size) + 1) * 1024;
        break;
    case YoraHalSdTypeMMCHighCapacity: {
        uint32_t sectors;
        // The register holds its sector count low byte first, as the little-endian core does, so a
        // plain copy yields the number.
        memcpy(&sectors, &sdmmc1.ext_csd_reg[212], 4);
        blocks = sectors;
        break;
    }
    default:
        yora_crash("Unknown SD/MMC type");
    }
    // The largest 22-bit C_SIZE gives exactly 2^32 blocks, which would become 0 in 32 bits; the
    // clamp gives up one block instead.
    sdmmc1.info.logical_block_count = blocks > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(blocks);
    sdmmc1.info.logical_block_size = kBlockSize;
}

// Fields wider than a byte arrive high byte first, so they are put together by shifts and not
// copied. Of the result, only the two UHS fields steer the set-up, and just for the reported
// speed.
void decode_sd_status(const uint8_t* s) {
    CardStatus& st = sdmmc1.status;
    st.data_bus_width = s[0] >> 6;
    st.secured_mode = (s[0] >> 5) & 1;
    st.card_type = uint16_t((s[2] << 8) | s[3]);
    st.protected_area_size = (uint32_t(s[4]) << 24) | (uint32_t(s[5]) << 16) | (uint32_t(s[6]) << 8) | s[7];
    st.speed_class = s[8];
    st.performance_move = s[9];
    st.allocation_unit_size = s[10] >> 4;
    st.erase_size = uint16_t((s[11] << 8) | s[12]);
    st.erase_timeout = s[13] >> 2;
    st.erase_offset = s[13] & 3;
    st.uhs_speed_grade = s[14] >> 4;
    st.uhs_allocation_unit_size = s[14] & 0xF;
    st.video_speed_class = s[15];
}

// Reads `size` bytes of a register by polling the receive FIFO.
uint32_t read_register_by_fifo(uint8_t* out, uint32_t size, uint32_t block_size, uint32_t (*command)(uint32_t),
                               uint32_t argument) {
    // The data path is set up before the command goes out, so the host is ready when the card
    // starts to send. The caller must have room for size bytes, a multiple of four.
    SDMMC_ClearDataPath();
    const SDMMC_Data_t d = {kDataTimeoutCycles, size, block_size, false};
    SDMMC_ConfigData(&d);
    SDMMC_SetDataCommand(true);
    uint32_t e = command(argument);
    SDMMC_SetDataCommand(false);
    if(e != SDMMC_ERROR_NONE) return e;
    uint32_t got = 0;
    const UsTimer t = us_timer(kFifoTimeoutMs * 1000U);
    constexpr uint32_t kStop = SDMMC_FLAG_DCRCFAIL | SDMMC_FLAG_DTIMEOUT | SDMMC_FLAG_RXOVERR | SDMMC_FLAG_DATAEND;
    uint32_t flags;
    while(!((flags = SDMMC_GetFlags()) & kStop)) {
        if(flags & SDMMC_FLAG_RXFIFOHF) {
            // Half full means at least eight words are waiting, so they are read without testing
            // the flags again. The test on got keeps a longer answer from running past the buffer.
            for(int i = 0; i < 8 && got + 4 <= size; i++, got += 4) {
                const uint32_t w = SDMMC_ReadFIFO();
                memcpy(out + got, &w, 4);
            }
        }
        if(t.expired()) return SDMMC_ERROR_TIMEOUT;
    }
    // What is left after the end (registers smaller than half the FIFO).
    while(!(SDMMC_GetFlags() & SDMMC_FLAG_RXFIFOE) && got + 4 <= size) {
        const uint32_t w = SDMMC_ReadFIFO();
        memcpy(out + got, &w, 4);
        got += 4;
    }
    // Uses the flags that ended the first loop, so draining the FIFO above cannot change the
    // verdict.
    if(flags & SDMMC_FLAG_DTIMEOUT) e = SDMMC_ERROR_DATA_TIMEOUT;
    else if(flags & SDMMC_FLAG_DCRCFAIL) e = SDMMC_ERROR_DATA_CRC_FAIL;
    else if(flags & SDMMC_FLAG_RXOVERR) e = SDMMC_ERROR_RX_OVERRUN;
    SDMMC_ClearFlags(SDMMC_STATIC_DATA_FLAGS);
    return e;
}

// Refreshes the shared copy. It is read again after a power class switch so that later decisions
// see the device's present values.
uint32_t read_ext_csd() {
    return read_register_by_fifo(sdmmc1.ext_csd_reg, 512, 512, SDMMC_CmdSendEXTCSD, sdmmc1.card_rca << 16);
}

// Takes an argument it ignores, to fit the command pointer that read_register_by_fifo expects;
// send_scr does the same.
uint32_t send_sd_status(uint32_t) {
    return SDMMC_CmdStatusRegister();
}
uint32_t send_scr(uint32_t) {
    return SDMMC_CmdSendSCR();
}

// An SD register read after CMD16 (its size) and CMD55.
uint32_t app_register(uint32_t (*acmd)(uint32_t), uint8_t* out, uint32_t size) {
    // Leaves the card's block length at the register's size. Callers must set it back to
    // kBlockSize before block transfers.
    uint32_t e = SDMMC_CmdBlockLength(size);
    if(e) return e;
    // The card treats only the next command as an application command, so nothing may be sent
    // between this and the read.
    e = SDMMC_CmdAppCommand(sdmmc1.card_rca << 16);
    if(e) return e;
    return read_register_by_fifo(out, size, size, acmd, 0);
}

YoraHalSdError wait_for_transfer_state(uint32_t limit_us) {
    const UsTimer t = us_timer(limit_us);
    for(;;) {
        // Asked at least once before the limit is looked at, so even a limit of 0 succeeds on a
        // card that is already in the transfer state.
        const uint32_t e = SDMMC_CmdSendStatus(sdmmc1.card_rca << 16);
        if(e != SDMMC_ERROR_NONE) return translate_sd_error(e);
        if(card_state_of(SDMMC_GetResponse(1)) == SdCardStateTransfer) return YoraHalSdErrorNone;
        if(t.expired()) {
            YORA_LOG_E(TAG, "sdmmc_get_card_state failed");
            return YoraHalSdErrorTimeout;
        }
    }
}

// eMMC SWITCH, then wait for READY_FOR_DATA.
YoraHalSdError mmc_switch(uint32_t argument, YoraHalSdError on_switch_error) {
    uint32_t e = SDMMC_CmdSwitch(argument);
    if(e) return translate_sd_error(e);
    for(uint32_t i = 0; i < kMaxVoltTrial; i++) {
        e = SDMMC_CmdSendStatus(sdmmc1.card_rca << 16);
        if(e) return translate_sd_error(e);
        const uint32_t status = SDMMC_GetResponse(1);
        // Looked at before the ready bit, because a device that refused the switch can be ready as
        // well and would then pass for switched.
        if(status & kCardStatusSwitchError) return on_switch_error;
        if(status & kCardStatusReadyForData) return YoraHalSdErrorNone;
    }
    return YoraHalSdErrorTimeout;
}

// The power class the device declares for a 4-bit bus at this speed; a
// switch only when it differs from the current one.
YoraHalSdError mmc_update_power_class(bool high_speed) {
    const uint8_t declared = sdmmc1.ext_csd_reg[high_speed ? 202 : 203];  // PWR_CL_52_360 / PWR_CL_26_360
    const uint8_t wanted = declared & 0x0F;                                 // the 4-bit nibble
    if((sdmmc1.ext_csd_reg[187] & 0x0F) == wanted) return YoraHalSdErrorNone;
    // Writes one EXT_CSD byte: 0xBB is index 187 and the value sits in bits 15 to 8, so class 5
    // sends 0x03BB0500.
    YoraHalSdError r = mmc_switch(0x03BB0000U | (uint32_t(wanted) << 8), YoraHalSdErrorGeneralUnknownErr);
    if(r == YoraHalSdErrorNone) r = translate_sd_error(read_ext_csd());
    return r;
}

YoraHalSdError sdmmc_init_mmc() {
    uint32_t e = low_speed_start();
    if(e == SDMMC_ERROR_NONE) e = SDMMC_CmdGoIdleState();
    uint32_t response = 0;
    uint32_t trials = 0;
    // Repeats CMD1 until bit 31 reports the power-up done. An SD card does not answer CMD1, so the
    // error ends the loop and yora_hal_sdmmc_init_card goes on to the SD sequence.
    while(e == SDMMC_ERROR_NONE && !(response & (1u << 31))) {
        if(trials++ == kMaxVoltTrial) {
            e = SDMMC_ERROR_INVALID_VOLTRANGE;
            break;
        }
        e = SDMMC_CmdOpCondition(kMmcOcrArg);
        response = SDMMC_GetResponse(1);
    }
    if(e) {
        YORA_LOG_E(TAG, "sdmmc_mmc_power_on failed with error 0x%08x", (unsigned)e);
        YORA_LOG_E(TAG, "sdmmc_init_mmc failed");
        return translate_sd_error(e);
    }
    if((response >> 24) == 0xC0) {
        sdmmc1.info.type = YoraHalSdTypeMMCHighCapacity;
        YORA_LOG_D(TAG, "Found high capacity MMC");
    } else {
        sdmmc1.info.type = YoraHalSdTypeMMCLowCapacity;
        YORA_LOG_D(TAG, "Found low capacity MMC");
    }
    sdmmc1.info.version = YoraHalSdVersion2;

    // Identification.
    e = SDMMC_GetPowerState() == SDMMC_POWER_ON ? SDMMC_ERROR_NONE : SDMMC_ERROR_REQUEST_NOT_APPLICABLE;
    if(!e) e = SDMMC_CmdSendCID();
    if(!e) {
        for(uint32_t i = 0; i < 4; i++) sdmmc1.cid[i] = SDMMC_GetResponse(i + 1);
        // On eMMC the host chooses the address; an SD card publishes its own, which
        // sdmmc_init_sdcard has to ask for.
        sdmmc1.card_rca = 2;
        e = SDMMC_CmdSetRelAddMmc(uint16_t(sdmmc1.card_rca));
    }
    if(!e) e = SDMMC_CmdSendCSD(sdmmc1.card_rca << 16);
    if(!e) {
        for(uint32_t i = 0; i < 4; i++) sdmmc1.csd_raw[i] = SDMMC_GetResponse(i + 1);
        // The CSD can only be asked for while the card is in standby, so selecting it comes after.
        // The EXT_CSD read below needs the selected state in turn.
        e = SDMMC_CmdSelDesel(sdmmc1.card_rca << 16);
    }
    if(!e) e = SDMMC_CmdSendStatus(sdmmc1.card_rca << 16);
    if(!e) e = read_ext_csd();
    if(!e) {
        decode_csd();
        decode_cid();
        e = SDMMC_CmdSendStatus(sdmmc1.card_rca << 16);
    }
    if(e) {
        YORA_LOG_E(TAG, "sdmmc_mmc_init_card failed with error 0x%08x", (unsigned)e);
        YORA_LOG_E(TAG, "sdmmc_init_mmc failed");
        return translate_sd_error(e);
    }
    e = SDMMC_CmdBlockLength(kBlockSize);
    if(e) {
        YORA_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08x", (unsigned)e);
        YORA_LOG_E(TAG, "sdmmc_init_mmc failed");
        return translate_sd_error(e);
    }

    // Four-bit bus: the host follows only once the device has switched.
    YoraHalSdError r = mmc_update_power_class(false);
    // Index 0xB7 is 183, the bus width, and value 1 means four lines. The power class goes first
    // so the device is set for the wider bus before using it.
    if(r == YoraHalSdErrorNone) r = mmc_switch(0x03B70100U, YoraHalSdErrorGeneralUnknownErr);
    if(r != YoraHalSdErrorNone) {
        YORA_LOG_E(TAG, "sdmmc_mmc_wide_bus_mode failed");
        return r;
    }
    host_configure(4, false, sdmmc1.host.clock_divider);

    // Speed: high speed when the device offers it (DDR is not used).
    const uint8_t device_type = sdmmc1.ext_csd_reg[196];
    if(device_type & 0x02) {
        r = mmc_update_power_class(true);
        if(r == YoraHalSdErrorNone) r = mmc_switch(0x03B90100U, YoraHalSdErrorUnsupportedFeature);
        if(r != YoraHalSdErrorNone) {
            YORA_LOG_E(TAG, "sdmmc_mmc_config_speed_bus_mode failed");
            return r;
        }
        // The device has accepted high speed by now. The clock is raised only after that, from 400
        // kHz to 40 MHz with a divider of 2.
        host_configure(4, true, divider_for(kMmcHighSpeedHz));
        SDMMC_SetBusSpeed(true);
    }
    r = wait_for_transfer_state(kSetupWaitUs);
    if(r != YoraHalSdErrorNone) YORA_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed");
    return r;
}

YoraHalSdError sdmmc_init_sdcard() {
    uint32_t e = low_speed_start();
    if(!e) e = SDMMC_CmdGoIdleState();
    if(!e) {
        e = SDMMC_CmdOperCond();
        // Version 1 cards do not know CMD8 and stay silent, so this timeout is an answer and not a
        // failure. The card is reset to idle before going on.
        if(e == SDMMC_ERROR_CMD_RSP_TIMEOUT) {
            YORA_LOG_D(TAG, "No response to CMD8, assume SD card v1.x");
            sdmmc1.info.version = YoraHalSdVersion1;
            e = SDMMC_CmdGoIdleState();
        } else if(e) {
            YORA_LOG_E(TAG, "Error sending CMD8");
        } else {
            YORA_LOG_D(TAG, "Response to CMD8, assume SD card v2.x");
            sdmmc1.info.version = YoraHalSdVersion2;
            if(SDMMC_CmdAppCommand(0)) e = SDMMC_ERROR_UNSUPPORTED_FEATURE;
        }
    }
    uint32_t response = 0;
    uint32_t rounds = 0;
    while(!e && !(response & (1u << 31))) {
        if(rounds++ == kMaxVoltTrial) {
            e = SDMMC_ERROR_INVALID_VOLTRANGE;
            break;
        }
        // Needed again in each round, as it covers one command only. The address is 0 because the
        // card has not been given one yet.
        e = SDMMC_CmdAppCommand(0);
        if(e) break;
        if(SDMMC_CmdAppOperCommand(kSdHighCapacityArg)) {
            e = SDMMC_ERROR_UNSUPPORTED_FEATURE;
            break;
        }
        response = SDMMC_GetResponse(1);
    }
    if(e) {
        YORA_LOG_E(TAG, "sdmmc_power_on failed with error 0x%08x", (unsigned)e);
        return translate_sd_error(e);
    }
    // The capacity bit counts only once bit 31 is set, which the loop above has ensured.
    // decode_csd depends on this type.
    sdmmc1.info.type = (response & (1u << 30)) ? YoraHalSdTypeHCXC : YoraHalSdTypeSC;

    e = SDMMC_GetPowerState() == SDMMC_POWER_ON ? SDMMC_ERROR_NONE : SDMMC_ERROR_REQUEST_NOT_APPLICABLE;
    if(!e) e = SDMMC_CmdSendCID();
    if(!e) {
        for(uint32_t i = 0; i < 4; i++) sdmmc1.cid[i] = SDMMC_GetResponse(i + 1);
        uint16_t rca = 0;
        const UsTimer t = us_timer(kSetupWaitUs);
        // Address 0 means no card is selected, so a card that offers it is asked for another until
        // the time runs out.
        while(!e && rca == 0) {
            e = SDMMC_CmdSetRelAdd(&rca);
            if(!e && rca == 0 && t.expired()) e = SDMMC_ERROR_TIMEOUT;
        }
        sdmmc1.card_rca = rca;
    }
    if(!e) e = SDMMC_CmdSendCSD(sdmmc1.card_rca << 16);
    if(!e) {
        for(uint32_t i = 0; i < 4; i++) sdmmc1.csd_raw[i] = SDMMC_GetResponse(i + 1);
        decode_csd();
        decode_cid();
        e = SDMMC_CmdSelDesel(sdmmc1.card_rca << 16);
    }
    if(e) {
        YORA_LOG_E(TAG, "sdmmc_init_card failed with error 0x%08x", (unsigned)e);
        return translate_sd_error(e);
    }
    e = SDMMC_CmdBlockLength(kBlockSize);
    if(e) {
        YORA_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08lx", (unsigned long)e);
        return translate_sd_error(e);
    }

    // SD status.
    const bool locked = SDMMC_GetResponse(1) & kCardStatusLocked;
    // The status comes from the answer to CMD16 just above; sending another command first would
    // overwrite it. A locked card would refuse data reads.
    if(locked) {
        YORA_LOG_E(TAG, "sd_mmc_get_card_status failed");
        return YoraHalSdErrorLockUnlockFailed;
    }
    alignas(4) uint8_t sd_status[64];
    e = app_register(send_sd_status, sd_status, 64);
    if(!e) {
        decode_sd_status(sd_status);
        e = SDMMC_CmdBlockLength(kBlockSize);
    }
    if(e) {
        YORA_LOG_E(TAG, "sd_mmc_get_card_status failed");
        return translate_sd_error(e);
    }

    if(sdmmc1.info.type == YoraHalSdTypeHCXC) {
        const bool uhs = sdmmc1.status.uhs_speed_grade != 0 || sdmmc1.status.uhs_allocation_unit_size != 0;
        // Only a label for whoever reads the card information; the clock is set further down
        // without looking at it.
        sdmmc1.info.speed = uhs ? YoraHalSdSpeedUltraHigh : YoraHalSdSpeedHigh;
    } else {
        sdmmc1.info.speed = YoraHalSdSpeedNormal;
    }

    // Four-bit bus: the host follows only when the card switched; otherwise
    // every block would be garbled.
    uint8_t width = 1;
    alignas(4) uint8_t scr[8];
    e = app_register(send_scr, scr, 8);
    if(!e) e = SDMMC_CmdBlockLength(kBlockSize);
    if(!e) {
        // Bit 2 of this byte says the card supports a four-bit bus.
        if(scr[1] & 0x04) {
            e = SDMMC_CmdAppCommand(sdmmc1.card_rca << 16);
            // The argument 2 is the code for four lines, not a count of them.
            if(!e) e = SDMMC_CmdBusWidth(2);
        } else {
            e = SDMMC_ERROR_REQUEST_NOT_APPLICABLE;
        }
    }
    // Not fatal: the card carries on over one line, and e is overwritten by the block length
    // command below.
    if(e) {
        YORA_LOG_E(TAG, "sdmmc_wide_bus_enable failed with error 0x%08x", (unsigned)e);
    } else {
        width = 4;
    }
    // Default speed (25 MHz at most) whatever the grade: nothing here switches
    // the card to high speed.
    host_configure(width, true, divider_for(kSdDefaultSpeedHz));
    e = SDMMC_CmdBlockLength(kBlockSize);
    if(e) return translate_sd_error(e);

    const YoraHalSdError r = wait_for_transfer_state(kSetupWaitUs);
    if(r != YoraHalSdErrorNone) YORA_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed");
    return r;
}

// ---- Block transfers ----

constexpr uint32_t kDataIrqs = SDMMC_FLAG_DATAEND | SDMMC_FLAG_DCRCFAIL | SDMMC_FLAG_DTIMEOUT | SDMMC_FLAG_RXOVERR |
                               SDMMC_FLAG_TXUNDERR;

void sdmmc_irq_handler(void*) {
    const uint32_t flags = SDMMC_GetFlags();
    if(flags & SDMMC_FLAG_DATAEND) {
        SDMMC_ClearFlags(SDMMC_FLAG_DATAEND);
        // Masks the data sources until start_dma enables them again, so one transfer leads to one
        // completion.
        SDMMC_SetInterruptMask(SDMMC_GetInterruptMask() & ~kDataIrqs);
        SDMMC_SetDataCommand(false);
        uint32_t signal = kEventComplete;
        if(dma_context.state & kStateDma) {
            SDMMC_ClearDataPath();
            if(dma_context.state & kStateMulti) {
                // Multi-block commands run until told to stop. A failure here is kept in hal_error
                // and reported along with the completion, so the waiter treats the transfer as
                // failed.
                const uint32_t e = SDMMC_CmdStopTransfer();
                if(e) {
                    dma_context.hal_error = dma_context.hal_error | e;
                    signal |= kEventError;
                }
            }
        }
        SDMMC_ClearFlags(SDMMC_STATIC_DATA_FLAGS);
        // One set per transfer: under the kernel a set from an interrupt is
        // carried out later by the timer task, and a second one could land
        // after the waiter woke on the first and freed its flag, or in the
        // next transfer as a completion that never happened (a card pulled
        // between the last block and the stop command fails that command).
        event_set(signal);
        return;
    }
    const uint32_t errors = flags & (SDMMC_FLAG_DCRCFAIL | SDMMC_FLAG_DTIMEOUT | SDMMC_FLAG_RXOVERR | SDMMC_FLAG_TXUNDERR);
    if(errors) {
        if(flags & SDMMC_FLAG_DCRCFAIL) dma_context.hal_error = dma_context.hal_error | SDMMC_ERROR_DATA_CRC_FAIL;
        if(flags & SDMMC_FLAG_DTIMEOUT) dma_context.hal_error = dma_context.hal_error | SDMMC_ERROR_DATA_TIMEOUT;
        if(flags & SDMMC_FLAG_RXOVERR) dma_context.hal_error = dma_context.hal_error | SDMMC_ERROR_RX_OVERRUN;
        if(flags & SDMMC_FLAG_TXUNDERR) dma_context.hal_error = dma_context.hal_error | SDMMC_ERROR_TX_UNDERRUN;
        SDMMC_ClearFlags(SDMMC_STATIC_DATA_FLAGS);
        SDMMC_SetInterruptMask(SDMMC_GetInterruptMask() & ~kDataIrqs);
        SDMMC_SetDataCommand(false);
        SDMMC_ResetFifo();
        // Sent for single blocks too. If it fails with a different bit, hal_error holds two and
        // translate_sd_error answers Other instead of the first cause.
        dma_context.hal_error = dma_context.hal_error | SDMMC_CmdStopTransfer();
        SDMMC_ClearFlags(SDMMC_FLAG_DABORT);
        if((dma_context.state & kStateDma) && dma_context.hal_error) {
            SDMMC_SetDma(nullptr, false);
            event_set(kEventError);
        }
    }
}

// Success means only that the card accepted the command; the data follows by DMA and ends in the
// interrupt handler. The caller clears the old events and hal_error beforehand.
uint32_t start_dma(bool write, uint8_t* buffer, uint32_t block, uint32_t count) {
    yora_check((reinterpret_cast<uintptr_t>(buffer) & 3U) == 0);
    SDMMC_ClearDataPath();
    if(write) {
        dma_context.tx_buffer = buffer;
        dma_context.tx_size = count * kBlockSize;
    } else {
        dma_context.rx_buffer = buffer;
        dma_context.rx_size = count * kBlockSize;
    }
    // High-capacity cards count in blocks, the others in bytes: block 8 becomes 4096. The byte
    // form fits 32 bits up to 4 GB, where the last block, 8388607, starts at 4,294,966,784.
    const uint32_t address = is_high_capacity() ? block : block * kBlockSize;
    const SDMMC_Data_t d = {kDataTimeoutCycles, count * kBlockSize, kBlockSize, write};
    SDMMC_ConfigData(&d);
    SDMMC_SetDataCommand(true);
    SDMMC_SetDma(buffer, true);
    uint32_t e;
    if(count > 1) {
        // Set before the command, so the handler already knows the kind of transfer when its
        // interrupts are unmasked.
        dma_context.state = kStateDma | kStateMulti;
        e = write ? SDMMC_CmdWriteMultiBlock(address) : SDMMC_CmdReadMultiBlock(address);
    } else {
        dma_context.state = kStateDma | kStateSingle;
        e = write ? SDMMC_CmdWriteSingleBlock(address) : SDMMC_CmdReadSingleBlock(address);
    }
    if(e) {
        SDMMC_ClearFlags(SDMMC_STATIC_FLAGS);
        SDMMC_SetDma(nullptr, false);
        dma_context.state = 0;
        if(write) {
            YORA_LOG_E(TAG, "sdmmc_write_blocks_dma failed with error 0x%08lx", (unsigned long)e);
        } else {
            YORA_LOG_E(TAG, "SDMMC_CmdReadSingle/MultiBlock failed with error 0x%08lx", (unsigned long)e);
        }
        return e;
    }
    // Unmasked only once the command has succeeded, so the failure path above need not deal with
    // the handler. A data end that comes earlier stays flagged and fires as soon as it is
    // unmasked.
    SDMMC_SetInterruptMask(SDMMC_GetInterruptMask() | SDMMC_FLAG_DATAEND | SDMMC_FLAG_DCRCFAIL | SDMMC_FLAG_DTIMEOUT |
                           (write ? SDMMC_FLAG_TXUNDERR : SDMMC_FLAG_RXOVERR));
    return SDMMC_ERROR_NONE;
}

YoraHalSdError transfer_blocks(bool write, uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    if(count == 0) return YoraHalSdErrorNone;
    // In 64 bits: a range past 2^32 blocks must not wrap onto the card's start.
    if(uint64_t(address) + count > sdmmc1.info.logical_block_count) {
        YORA_LOG_E(TAG, "Address out of range");
        return YoraHalSdErrorParam;
    }
    // Without a flag from the set-up, a running kernel still lets the caller
    // sleep through the DMA on one of its own for this transfer.
    const bool own_event = !dma_context.event && yora_kernel_is_running() && !yora_kernel_is_irq_or_masked();
    // Published in the shared context so the wait and the handler both use it; it is freed and set
    // back to null before returning.
    if(own_event) dma_context.event = yora_event_flag_alloc();
    // Masked and cleared before the handler goes in, or flags left from earlier commands could
    // call it at once.
    SDMMC_SetInterruptMask(SDMMC_GetInterruptMask() & ~kDataIrqs);
    SDMMC_ClearFlags(SDMMC_STATIC_FLAGS);
    yora_hal_interrupt_set_isr(YoraHalInterruptIdSdMmc1, sdmmc_irq_handler, nullptr);

    YoraHalSdError result = YoraHalSdErrorNone;
    while(count > 0) {
        const bool aligned = (reinterpret_cast<uintptr_t>(buffer) & 3U) == 0;
        // The buffer moves on by 512 bytes per block, so its alignment never changes within a
        // call: eight blocks go as one transfer if aligned, or as eight single ones through the
        // bounce buffer.
        const uint32_t blocks = aligned ? count : 1;
        uint8_t* target = aligned ? buffer : bounce_buffer;
        if(!aligned && write) memcpy(bounce_buffer, buffer, kBlockSize);

        // A bit left from an earlier round would end the next wait before its data had moved.
        event_clear(kEventComplete | kEventError);
        dma_context.hal_error = 0;
        const uint32_t e = start_dma(write, target, address, blocks);
        if(e) {
            if(write) {
                YORA_LOG_E(TAG, "sdmmc_write_blocks_dma call failed for %lu blocks at 0x%08lx", (unsigned long)blocks,
                           (unsigned long)address);
            } else {
                YORA_LOG_E(TAG, "sdmmc_read_blocks_dma call failed for %lu blocks at 0x%08lx", (unsigned long)blocks,
                           (unsigned long)address);
            }
            result = translate_sd_error(e);
            break;
        }
        const uint32_t got = yora_hal_sdmmc_event_wait(kEventComplete | kEventError, uint32_t(timeout_ms));
        dma_context.state = 0;
        // Tested before the event bits, because an error value may contain the same bits.
        if(got == YoraFlagErrorTimeout || (got & YoraFlagError)) {
            YORA_LOG_E(TAG, "DMA operation timeout for %lu blocks at 0x%08lx", (unsigned long)blocks,
                       (unsigned long)address);
            SDMMC_SetDma(nullptr, false);
            result = YoraHalSdErrorTimeout;
            break;
        }
        if(got & kEventError) {
            YORA_LOG_E(TAG, "DMA operation error 0x%08lx for %lu blocks at 0x%08lx", (unsigned long)dma_context.hal_error,
                       (unsigned long)blocks, (unsigned long)address);
            result = translate_sd_error(dma_context.hal_error);
            break;
        }
        // The wait's timer counts microseconds: the caller's limit in ms is 1/1000 of it.
        const YoraHalSdError settle = wait_for_transfer_state(uint32_t(timeout_ms));
        if(settle != YoraHalSdErrorNone) {
            if(write) {
                YORA_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed after DMA for %lu blocks at 0x%08lx",
                           (unsigned long)blocks, (unsigned long)address);
            } else {
                YORA_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed after DMA for %lu blocks at 0x%08lx: %u",
                           (unsigned long)blocks, (unsigned long)address, (unsigned)settle);
            }
        }
        // Copied only after the completion event, when the bounce buffer holds the whole block.
        if(!aligned && !write) memcpy(buffer, bounce_buffer, kBlockSize);
        buffer += size_t(blocks) * kBlockSize;
        address += blocks;
        count -= blocks;
    }
    if(result != YoraHalSdErrorNone) {
        SDMMC_SetInterruptMask(SDMMC_GetInterruptMask() & ~kDataIrqs);
        SDMMC_ClearFlags(SDMMC_STATIC_FLAGS);
        // From here yora_hal_sdmmc_get_card_info reports the card absent until
        // yora_hal_sdmmc_init_card succeeds again.
        sdmmc1.card_alive = false;
    }
    // The handler is taken out before the flag is freed, so a late interrupt cannot set a flag
    // that no longer exists.
    yora_hal_interrupt_set_isr(YoraHalInterruptIdSdMmc1, nullptr, nullptr);
    if(own_event) {
        yora_event_flag_free(dma_context.event);
        dma_context.event = nullptr;
    }
    return result;
}

}  // namespace

extern "C" {

void yora_hal_sdmmc_init(bool have_rtos) {
    dma_context.event = have_rtos ? yora_event_flag_alloc() : nullptr;
    sdmmc1.card_alive = false;
    YORA_LOG_I(TAG, "Init OK");
}

YoraHalSdError yora_hal_sdmmc_init_card(void) {
    sdmmc1.card_alive = false;
    // Sleeps when the kernel can switch to other tasks and spins otherwise. Either way the card
    // gets 135 ms of supply before the first command.
    if(yora_kernel_is_running()) {
        yora_delay_ms(kPowerUpMs);
    } else {
        const UsTimer t = us_timer(kPowerUpMs * 1000U);
        while(!t.expired()) {
        }
    }
    sdmmc1.kernel_hz = kKernelClockHz;
    memset(&sdmmc1.info, 0, sizeof sdmmc1.info);
    YoraHalSdError r = sdmmc_init_mmc();
    if(r != YoraHalSdErrorNone) {
        YORA_LOG_I(TAG, "MMC init failed, trying SD card");
        // Drops the type and version the eMMC attempt may have left, so the SD sequence starts
        // from nothing.
        memset(&sdmmc1.info, 0, sizeof sdmmc1.info);
        r = sdmmc_init_sdcard();
        if(r != YoraHalSdErrorNone) YORA_LOG_E(TAG, "SD card init failed");
    }
    if(r == YoraHalSdErrorNone) sdmmc1.card_alive = true;
    return r;
}

YoraHalSdError yora_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    return transfer_blocks(false, buffer, address, count, timeout_ms);
}

YoraHalSdError yora_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    // The DMA only reads a buffer it is given for writing.
    return transfer_blocks(true, const_cast<uint8_t*>(buffer), address, count, timeout_ms);
}

YoraHalSdError yora_hal_sdmmc_get_card_info(YoraHalSdInfo* info) {
    yora_check(info);
    if(!sdmmc1.card_alive) return YoraHalSdErrorCardAbsent;
    *info = sdmmc1.info;
    return YoraHalSdErrorNone;
}

bool yora_hal_sd_alive(void) {
    // Reports the last known result and sends nothing to the card: a card pulled while idle still
    // counts as alive until the next transfer fails.
    return sdmmc1.card_alive;
}

uint32_t yora_hal_sdmmc_card_clock_hz(void) {
    return card_clock_hz();
}

}  // extern "C"
