// Target back end of the SDMMC1 calls (chip_sdmmc.h): the peripheral's
// registers. Each command waits for its response flags within a bounded
// number of polls, as the peripheral's own timeout would end it.
#include "chip_sdmmc.h"

namespace {

constexpr uintptr_t kBase = 0x420C8000u;  // SDMMC1
enum : uint32_t {
    kPower = 0x00, kClkcr = 0x04, kArg = 0x08, kCmd = 0x0C, kResp1 = 0x14, kDtimer = 0x24, kDlen = 0x28,
    kDctrl = 0x2C, kSta = 0x34, kIcr = 0x38, kMask = 0x3C, kIdmactrl = 0x50, kIdmabase0 = 0x58, kFifo = 0x80,
};
constexpr uint32_t kCmdTrans = 1u << 6;
constexpr uint32_t kCmdStop = 1u << 7;
constexpr uint32_t kWaitShort = 1u << 8, kWaitShortNoCrc = 2u << 8, kWaitLong = 3u << 8;
constexpr uint32_t kCpsmEn = 1u << 12;
constexpr uint32_t kClkPwrSav = 1u << 12, kClkWid4 = 1u << 14, kClkWid8 = 2u << 14, kClkNegEdge = 1u << 16,
                   kClkHwfc = 1u << 17, kClkDdr = 1u << 18, kClkBusSpeed = 1u << 19;
// Counts register reads, not time, so the real limit depends on the clock speed.
constexpr uint32_t kMaxPolls = 5000000;

volatile uint32_t& reg(uint32_t offset) {
    return *reinterpret_cast<volatile uint32_t*>(kBase + offset);
}

// One-shot mark: SDMMC_SetDataCommand sets it and the next send() uses it up, whichever command
// that is.
bool data_command = false;

// Selects the response length send() waits for and the checks it makes afterwards. R7 is awaited
// like R1, but its content is left to the caller.
enum class Resp { None, R1, R1b, R2, R3, R6, R7 };

// Runs one command to its end and returns the first error found, from the flags or from the card's
// own status. It blocks while polling and shares data_command, so calls must not overlap.
uint32_t send(uint32_t index, uint32_t argument, Resp kind, uint32_t extra = 0) {
    // Drops flags left by the previous command, which would end the poll at once. Data flags stay,
    // as a transfer may still need them.
    reg(kIcr) = SDMMC_STATIC_FLAGS & ~SDMMC_STATIC_DATA_FLAGS;
    reg(kArg) = argument;
    uint32_t wait = kind == Resp::None ? 0 : (kind == Resp::R2 ? kWaitLong : (kind == Resp::R3 ? kWaitShortNoCrc : kWaitShort));
    uint32_t cmd = index | wait | kCpsmEn | extra;
    if(data_command) cmd |= kCmdTrans;
    data_command = false;
    // This write starts the command, so the argument has to be in place already.
    reg(kCmd) = cmd;
    const uint32_t done = kind == Resp::None ? SDMMC_FLAG_CMDSENT
                                             : (SDMMC_FLAG_CMDREND | SDMMC_FLAG_CCRCFAIL | SDMMC_FLAG_CTIMEOUT);
    uint32_t sta = 0;
    for(uint32_t i = 0; !((sta = reg(kSta)) & done); i++) {
        if(i == kMaxPolls) return SDMMC_ERROR_TIMEOUT;
    }
    if(sta & SDMMC_FLAG_CTIMEOUT) return SDMMC_ERROR_CMD_RSP_TIMEOUT;
    // An R3 reply carries no valid CRC, so a CRC failure there still means that the reply arrived.
    if((sta & SDMMC_FLAG_CCRCFAIL) && kind != Resp::R3) return SDMMC_ERROR_CMD_CRC_FAIL;
    if(kind == Resp::R1 || kind == Resp::R1b) {
        const uint32_t e = SDMMC_CardStatusError(reg(kResp1));
        if(e) return e;
    }
    // The upper half of an R6 reply is the card's address; bits 13 to 15 are its error bits.
    if(kind == Resp::R6 && (reg(kResp1) & 0xE000u)) return SDMMC_ERROR_GENERAL_UNKNOWN_ERR;
    if(kind == Resp::R1b) {
        // Ends on the busy-end flag or as soon as bit 20 reads clear, so a card that never went
        // busy causes no wait.
        for(uint32_t i = 0; !(reg(kSta) & SDMMC_FLAG_BUSYD0END) && (reg(kSta) & (1u << 20)); i++) {
            if(i == kMaxPolls) return SDMMC_ERROR_TIMEOUT;
        }
    }
    return SDMMC_ERROR_NONE;
}

// Rounds down: 512 gives 9, while 0 and 1 both give 0.
uint32_t log2_of(uint32_t v) {
    uint32_t n = 0;
    while(v > 1) {
        v >>= 1;
        n++;
    }
    return n;
}

}  // namespace

extern "C" {

uint32_t SDMMC_Init(uint32_t, const SDMMC_Init_t* init) {
    uint32_t v = init->clock_divider & 0x3FFu;
    if(init->power_save) v |= kClkPwrSav;
    if(init->bus_width == 4) v |= kClkWid4;
    if(init->bus_width == 8) v |= kClkWid8;
    if(init->falling_edge) v |= kClkNegEdge;
    if(init->hardware_flow_control) v |= kClkHwfc;
    // The DDR and bus speed bits have their own setters and survive; the other fields are rebuilt
    // from init. A width other than 4 or 8 selects one data line.
    reg(kClkcr) = (reg(kClkcr) & (kClkDdr | kClkBusSpeed)) | v;
    return SDMMC_ERROR_NONE;
}
void SDMMC_SetBusSpeed(bool high_speed) {
    reg(kClkcr) = high_speed ? (reg(kClkcr) | kClkBusSpeed) : (reg(kClkcr) & ~kClkBusSpeed);
}
void SDMMC_SetDdr(bool ddr) {
    reg(kClkcr) = ddr ? (reg(kClkcr) | kClkDdr) : (reg(kClkcr) & ~kClkDdr);
}
uint32_t SDMMC_GetClockDivider(void) {
    return reg(kClkcr) & 0x3FFu;
}
uint32_t SDMMC_PowerState_ON(void) {
    reg(kPower) = SDMMC_POWER_ON;
    return SDMMC_ERROR_NONE;
}
uint32_t SDMMC_GetPowerState(void) {
    return reg(kPower) & 3u;
}
uint32_t SDMMC_ConfigData(const SDMMC_Data_t* d) {
    reg(kDtimer) = d->timeout_cycles;
    reg(kDlen) = d->length_bytes & 0x01FFFFFFu;
    // A 512-byte read gives 9 << 4 | 2 = 0x92. Bit 0 ends up clear, so call this before
    // SDMMC_SetDma, which sets it.
    reg(kDctrl) = (log2_of(d->block_size) << 4) | (d->to_card ? 0u : 2u);
    return SDMMC_ERROR_NONE;
}
uint32_t SDMMC_GetResponse(uint32_t word) {
    return word >= 1 && word <= 4 ? reg(kResp1 + 4 * (word - 1)) : 0;
}
uint32_t SDMMC_ReadFIFO(void) {
    return reg(kFifo);
}

uint32_t SDMMC_CmdGoIdleState(void) { return send(0, 0, Resp::None); }
uint32_t SDMMC_CmdOperCond(void) {
    // The card must echo the voltage range (1) and the check pattern (0xAA) in the low 12 bits.
    const uint32_t e = send(8, 0x1AA, Resp::R7);
    if(e == SDMMC_ERROR_NONE && (reg(kResp1) & 0xFFFu) != 0x1AA) return SDMMC_ERROR_GENERAL_UNKNOWN_ERR;
    return e;
}
// Has to come directly before an application command: 41, 51, 6 as bus width or 13 as status
// register. Without it, the card reads 6 and 13 as its ordinary commands.
uint32_t SDMMC_CmdAppCommand(uint32_t a) { return send(55, a, Resp::R1); }
uint32_t SDMMC_CmdAppOperCommand(uint32_t a) { return send(41, a, Resp::R3); }
uint32_t SDMMC_CmdOpCondition(uint32_t a) { return send(1, a, Resp::R3); }
uint32_t SDMMC_CmdSendCID(void) { return send(2, 0, Resp::R2); }
// The card picks its own address and returns it in the upper half. On failure *rca is left as it
// was.
uint32_t SDMMC_CmdSetRelAdd(uint16_t* rca) {
    const uint32_t e = send(3, 0, Resp::R6);
    if(e == SDMMC_ERROR_NONE) *rca = uint16_t(reg(kResp1) >> 16);
    return e;
}
// Here the host assigns the address: rca 1 is sent as 0x00010000.
uint32_t SDMMC_CmdSetRelAddMmc(uint16_t rca) { return send(3, uint32_t(rca) << 16, Resp::R1); }
uint32_t SDMMC_CmdSendCSD(uint32_t a) { return send(9, a, Resp::R2); }
uint32_t SDMMC_CmdSelDesel(uint32_t a) { return send(7, a, Resp::R1b); }
uint32_t SDMMC_CmdSendStatus(uint32_t a) { return send(13, a, Resp::R1); }
uint32_t SDMMC_CmdBlockLength(uint32_t n) { return send(16, n, Resp::R1); }
uint32_t SDMMC_CmdStatusRegister(void) { return send(13, 0, Resp::R1); }
uint32_t SDMMC_CmdSendSCR(void) { return send(51, 0, Resp::R1); }
uint32_t SDMMC_CmdBusWidth(uint32_t w) { return send(6, w, Resp::R1); }
uint32_t SDMMC_CmdSwitch(uint32_t a) { return send(6, a, Resp::R1b); }
uint32_t SDMMC_CmdSendEXTCSD(uint32_t a) { return send(8, a, Resp::R1); }
uint32_t SDMMC_CmdReadSingleBlock(uint32_t a) { return send(17, a, Resp::R1); }
uint32_t SDMMC_CmdReadMultiBlock(uint32_t a) { return send(18, a, Resp::R1); }
uint32_t SDMMC_CmdWriteSingleBlock(uint32_t a) { return send(24, a, Resp::R1); }
uint32_t SDMMC_CmdWriteMultiBlock(uint32_t a) { return send(25, a, Resp::R1); }
uint32_t SDMMC_CmdStopTransfer(void) { return send(12, 0, Resp::R1b, kCmdStop); }

uint32_t SDMMC_GetFlags(void) { return reg(kSta); }
void SDMMC_ClearFlags(uint32_t flags) { reg(kIcr) = flags; }
uint32_t SDMMC_GetInterruptMask(void) { return reg(kMask); }
void SDMMC_SetInterruptMask(uint32_t mask) { reg(kMask) = mask; }
void SDMMC_SetDataCommand(bool on) { data_command = on; }
void SDMMC_ClearDataPath(void) {
    reg(kDlen) = 0;
    reg(kDctrl) = 0;
    reg(kIdmactrl) = 0;
}
void SDMMC_ResetFifo(void) {
    reg(kDctrl) = reg(kDctrl) | (1u << 13);  // FIFORST
}
// The hardware accesses the buffer directly, so it must stay valid until the transfer ends.
void SDMMC_SetDma(void* buffer, bool enable) {
    reg(kIdmabase0) = uint32_t(reinterpret_cast<uintptr_t>(buffer));
    reg(kIdmactrl) = enable ? 1u : 0u;
    if(enable) reg(kDctrl) = reg(kDctrl) | 1u;  // DTEN with the command (CMDTRANS) starts it
}

}  // extern "C"
