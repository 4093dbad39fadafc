/*
 * Carries out the SDMMC driver's calls on the attached card model and charges the bus time to the
 * device clock. The command calls go through send(), which records flags and response and, if a
 * data command was armed, starts the data phase. The transfer set-up, DMA choice and
 * SDMMC_SetDataCommand must therefore come before the command. With DMA, a scheduled event sets
 * the end flags and raises the interrupt; without it, the data is complete when the command
 * returns and is drained through SDMMC_ReadFIFO.
 */
#include "chip_sdmmc_host.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "chip_sdmmc.h"
#include "chip_nvic_host.h"
#include "sim_device.h"

namespace {

constexpr uint32_t kIrqLine = 78;
constexpr SimTimeNs kRegisterNs = 25;
// The peripheral's response timeout: 64 card clock cycles.
constexpr uint32_t kResponseTimeoutCycles = 64;

struct Host {
    SdCardModel* card = nullptr;
    uint32_t kernel_hz = 160'000'000;
    SDMMC_Init_t init = {};
    bool powered = false;
    SDMMC_Data_t data = {};
    bool data_command = false;
    void* dma_buffer = nullptr;
    bool dma = false;
    uint32_t flags = 0;
    uint32_t mask = 0;
    uint32_t response[4] = {};
    std::vector<uint8_t> fifo;
    size_t fifo_at = 0;
    // Zero when no DMA transfer is waiting to end.
    SimEventId completion = 0;
    uint32_t completion_flags = 0;
} host;

uint32_t clock_hz() {
    if(!host.powered) return 0;
    // Divider 0 passes the kernel clock through; otherwise it is divided by twice the value, so
    // 160 MHz with divider 2 gives 40 MHz.
    return host.init.clock_divider == 0 ? host.kernel_hz : host.kernel_hz / (2 * host.init.clock_divider);
}

SimTimeNs cycles_ns(uint64_t cycles) {
    const uint32_t hz = clock_hz();
    // 64 cycles at 40 MHz make 1600 ns. A stopped clock yields 0 rather than a division by zero.
    return hz ? cycles * 1'000'000'000ull / hz : 0;
}

void raise_if_unmasked() {
    if(host.flags & host.mask) sim_irq_raise(kIrqLine);
}

// The level the interrupt controller reads after the handler: the line is taken again until the
// handler clears the flag or masks it.
bool irq_asserted() { return (host.flags & host.mask) != 0; }

void data_finished(void*) {
    // Cleared before the interrupt is raised, so code reacting to it finds no transfer left to
    // cancel.
    host.completion = 0;
    host.flags |= host.completion_flags;
    raise_if_unmasked();
}

uint32_t data_error_flags(SdCardResult result) {
    switch(result) {
    case SdCardResultOk:
        return SDMMC_FLAG_DATAEND;
    case SdCardResultNoResponse:
        return SDMMC_FLAG_DTIMEOUT;
    default:
        return SDMMC_FLAG_DCRCFAIL;
    }
}

// The data phase of an accepted data command.
void start_data() {
    SdCardModel* card = host.card;
    const SdCardBus bus = chip_sdmmc_host_bus();
    const uint32_t bytes = host.data.length_bytes;
    SdCardData d{};
    if(host.dma) {
        // The card model gets the buffer while the command is still being sent, so data to write
        // must already be in place; only the end flags wait for the event.
        auto* memory = static_cast<uint8_t*>(host.dma_buffer);
        d = host.data.to_card ? sdcard_model_data_write(card, memory, bytes, bus, sim_time_now_ns())
                              : sdcard_model_data_read(card, memory, bytes, bus, sim_time_now_ns());
        SimTimeNs at = d.busy_ns;
        if(d.result == SdCardResultNoResponse) at = cycles_ns(host.data.timeout_cycles);
        // A card that delivers less than asked leaves the peripheral waiting until its data
        // timeout: 512 of 1024 bytes with an Ok result ends in DTIMEOUT after timeout_cycles, not
        // in DATAEND after busy_ns.
        if(d.result == SdCardResultOk && d.bytes_done < bytes) at = cycles_ns(host.data.timeout_cycles);
        host.completion_flags = d.result == SdCardResultOk && d.bytes_done < bytes ? SDMMC_FLAG_DTIMEOUT
                                                                                    : data_error_flags(d.result);
        host.flags |= SDMMC_FLAG_DPSMACT;
        host.completion = sim_event_schedule(sim_time_now_ns() + at, data_finished, nullptr);
        return;
    }
    host.fifo.assign(bytes, 0);
    host.fifo_at = 0;
    d = sdcard_model_data_read(card, host.fifo.data(), bytes, bus, sim_time_now_ns());
    sim_time_spend_ns(d.result == SdCardResultNoResponse ? cycles_ns(host.data.timeout_cycles) : d.busy_ns);
    // Cut to what the card delivered, so SDMMC_GetFlags reports the FIFO empty after the last real
    // byte.
    host.fifo.resize(d.bytes_done);
    host.flags |= data_error_flags(d.result);
}

enum class Resp { None, R1, R1b, R2, R3, R6, R7 };

uint32_t send(uint8_t index, uint32_t argument, Resp kind) {
    const bool long_response = kind == Resp::R2;
    // 48 cycles for the command plus the response: 48 in all without one, 96 for a short one, 184
    // for R2. At 400 kHz a short exchange takes 240 us.
    sim_time_spend_ns(cycles_ns(48 + (kind == Resp::None ? 0 : (long_response ? 136 : 48))));
    // Only the command flags go; data flags of an earlier transfer stay until the driver clears
    // them.
    host.flags &= ~(SDMMC_FLAG_CMDREND | SDMMC_FLAG_CMDSENT | SDMMC_FLAG_CCRCFAIL | SDMMC_FLAG_CTIMEOUT);
    if(!host.card || !host.powered) {
        host.flags |= SDMMC_FLAG_CTIMEOUT;
        // A command without a response cannot tell that the slot is empty, so it still reports
        // success.
        return kind == Resp::None ? SDMMC_ERROR_NONE : SDMMC_ERROR_CMD_RSP_TIMEOUT;
    }
    const SdCardResponse r = sdcard_model_command(host.card, index, argument, chip_sdmmc_host_bus(), sim_time_now_ns());
    if(kind == Resp::None) {
        host.flags |= SDMMC_FLAG_CMDSENT;
        return SDMMC_ERROR_NONE;
    }
    if(r.reply == SdCardReplyNone) {
        sim_time_spend_ns(cycles_ns(kResponseTimeoutCycles));
        host.flags |= SDMMC_FLAG_CTIMEOUT;
        // Disarmed on failure, or the next command would start a data phase it did not ask for.
        host.data_command = false;
        return SDMMC_ERROR_CMD_RSP_TIMEOUT;
    }
    if(r.reply == SdCardReplyGarbled) {
        host.flags |= SDMMC_FLAG_CCRCFAIL;
        host.data_command = false;
        return SDMMC_ERROR_CMD_CRC_FAIL;
    }
    host.flags |= SDMMC_FLAG_CMDREND;
    // Reached only for an intact reply; after a timeout or a garbled one SDMMC_GetResponse still
    // gives the previous response.
    std::memcpy(host.response, r.words, sizeof host.response);
    uint32_t error = SDMMC_ERROR_NONE;
    if(kind == Resp::R1 || kind == Resp::R1b) error = SDMMC_CardStatusError(r.words[0]);
    // R6 carries the card address in its upper half and a shortened status below, with bits 13 to
    // 15 as its error bits.
    if(kind == Resp::R6 && (r.words[0] & ((1u << 15) | (1u << 14) | (1u << 13)))) error = SDMMC_ERROR_GENERAL_UNKNOWN_ERR;
    if(kind == Resp::R1b && error == SDMMC_ERROR_NONE) {
        // DAT0 busy: the peripheral waits for BUSYD0END.
        const SimTimeNs until = sdcard_model_busy_until(host.card);
        if(until > sim_time_now_ns()) sim_time_spend_ns(until - sim_time_now_ns());
    }
    // Arming lasts for one command, and a card that reported an error gets no data phase.
    if(host.data_command) {
        host.data_command = false;
        if(error == SDMMC_ERROR_NONE) start_data();
    }
    return error;
}

}  // namespace

void chip_sdmmc_host_wire_interrupt() {
    chip_nvic_host_connect(kIrqLine, "SDMMC1", irq_asserted);
}

void chip_sdmmc_host_attach(SdCardModel* card) {
    // An event left from the previous card would otherwise set its flags in the fresh state.
    if(host.completion) sim_event_cancel(host.completion);
    host = Host{};
    host.card = card;
    chip_sdmmc_host_wire_interrupt();
}

SdCardModel* chip_sdmmc_host_card() {
    return host.card;
}

SdCardBus chip_sdmmc_host_bus() {
    // The width is 0 until SDMMC_Init sets it; the bus then counts as one bit wide.
    return {clock_hz(), host.init.bus_width ? host.init.bus_width : uint8_t(1)};
}

extern "C" {

uint32_t SDMMC_Init(uint32_t kernel_clock_hz, const SDMMC_Init_t* init) {
    sim_time_spend_ns(kRegisterNs);
    host.kernel_hz = kernel_clock_hz;
    host.init = *init;
    return SDMMC_ERROR_NONE;
}
void SDMMC_SetBusSpeed(bool) {}
void SDMMC_SetDdr(bool) {}
uint32_t SDMMC_GetClockDivider(void) {
    return host.init.clock_divider;
}

uint32_t SDMMC_PowerState_ON(void) {
    sim_time_spend_ns(kRegisterNs);
    // Only the step from off to on cycles the card; a repeated call leaves its state alone.
    if(!host.powered && host.card) sdcard_model_power_cycle(host.card);
    host.powered = true;
    return SDMMC_ERROR_NONE;
}
uint32_t SDMMC_GetPowerState(void) {
    return host.powered ? SDMMC_POWER_ON : 0;
}
uint32_t SDMMC_ConfigData(const SDMMC_Data_t* data) {
    sim_time_spend_ns(kRegisterNs);
    host.data = *data;
    return SDMMC_ERROR_NONE;
}
uint32_t SDMMC_GetResponse(uint32_t word) {
    // Words are numbered from 1; others read as 0.
    return word >= 1 && word <= 4 ? host.response[word - 1] : 0;
}
uint32_t SDMMC_ReadFIFO(void) {
    sim_time_spend_ns(kRegisterNs);
    uint32_t word = 0;
    // The first byte lands lowest: 01 02 03 04 reads as 0x04030201. With fewer than four bytes
    // left, the upper ones are zero.
    for(int i = 0; i < 4 && host.fifo_at < host.fifo.size(); i++) word |= uint32_t(host.fifo[host.fifo_at++]) << (8 * i);
    return word;
}

uint32_t SDMMC_CmdGoIdleState(void) { return send(0, 0, Resp::None); }
uint32_t SDMMC_CmdOperCond(void) {
    const uint32_t e = send(8, 0x1AA, Resp::R7);
    // The card must echo the voltage range and check pattern it was sent, in the low 12 bits.
    if(e == SDMMC_ERROR_NONE && (host.response[0] & 0xFFF) != 0x1AA) return SDMMC_ERROR_GENERAL_UNKNOWN_ERR;
    return e;
}
// Operating condition (41), SCR (51), bus width (6) and status register (13) are application
// commands only right after this one. send() does not add it, so the caller issues it each time.
uint32_t SDMMC_CmdAppCommand(uint32_t argument) { return send(55, argument, Resp::R1); }
uint32_t SDMMC_CmdAppOperCommand(uint32_t argument) { return send(41, argument, Resp::R3); }
uint32_t SDMMC_CmdOpCondition(uint32_t argument) { return send(1, argument, Resp::R3); }
uint32_t SDMMC_CmdSendCID(void) { return send(2, 0, Resp::R2); }
uint32_t SDMMC_CmdSetRelAdd(uint16_t* rca) {
    const uint32_t e = send(3, 0, Resp::R6);
    // A response of 0x12340520 gives address 0x1234; on an error the caller's variable is left
    // untouched.
    if(e == SDMMC_ERROR_NONE) *rca = uint16_t(host.response[0] >> 16);
    return e;
}
uint32_t SDMMC_CmdSetRelAddMmc(uint16_t rca) { return send(3, uint32_t(rca) << 16, Resp::R1); }
uint32_t SDMMC_CmdSendCSD(uint32_t argument) { return send(9, argument, Resp::R2); }
uint32_t SDMMC_CmdSelDesel(uint32_t address) { return send(7, address, Resp::R1b); }
uint32_t SDMMC_CmdSendStatus(uint32_t argument) {
    // A card still programming answers "prg" until its busy time is over:
    // move there instead of polling through it.
    if(host.card && sdcard_model_state(host.card) == SdCardStatePrg) {
        const SimTimeNs until = sdcard_model_busy_until(host.card);
        if(until > sim_time_now_ns()) sim_time_spend_ns(until - sim_time_now_ns());
    }
    return send(13, argument, Resp::R1);
}
uint32_t SDMMC_CmdBlockLength(uint32_t block_size) { return send(16, block_size, Resp::R1); }
uint32_t SDMMC_CmdStatusRegister(void) { return send(13, 0, Resp::R1); }
uint32_t SDMMC_CmdSendSCR(void) { return send(51, 0, Resp::R1); }
uint32_t SDMMC_CmdBusWidth(uint32_t width) { return send(6, width, Resp::R1); }
// Same index as the bus width command, but answered with R1b, so it also waits out the card's busy
// time.
uint32_t SDMMC_CmdSwitch(uint32_t argument) { return send(6, argument, Resp::R1b); }
uint32_t SDMMC_CmdSendEXTCSD(uint32_t argument) { return send(8, argument, Resp::R1); }
uint32_t SDMMC_CmdReadSingleBlock(uint32_t address) { return send(17, address, Resp::R1); }
uint32_t SDMMC_CmdReadMultiBlock(uint32_t address) { return send(18, address, Resp::R1); }
uint32_t SDMMC_CmdWriteSingleBlock(uint32_t address) { return send(24, address, Resp::R1); }
uint32_t SDMMC_CmdWriteMultiBlock(uint32_t address) { return send(25, address, Resp::R1); }
uint32_t SDMMC_CmdStopTransfer(void) { return send(12, 0, Resp::R1b); }

uint32_t SDMMC_GetFlags(void) {
    sim_time_spend_ns(kRegisterNs);
    uint32_t f = host.flags;
    // The FIFO flags are worked out on each call and not stored, so SDMMC_ClearFlags has no effect
    // on them. Half full means at least 32 bytes, enough for eight word reads.
    const size_t left = host.fifo.size() - host.fifo_at;
    if(left >= 32) f |= SDMMC_FLAG_RXFIFOHF;
    if(left == 0) f |= SDMMC_FLAG_RXFIFOE;
    return f;
}
void SDMMC_ClearFlags(uint32_t flags) {
    host.flags &= ~flags;
}
uint32_t SDMMC_GetInterruptMask(void) {
    return host.mask;
}
void SDMMC_SetInterruptMask(uint32_t mask) {
    host.mask = mask;
    // A flag that was set while masked raises the interrupt as soon as it is let through.
    raise_if_unmasked();
}
void SDMMC_SetDataCommand(bool data_command) {
    host.data_command = data_command;
}
void SDMMC_ClearDataPath(void) {
    host.flags &= ~SDMMC_FLAG_DPSMACT;
    // Also leaves DMA mode, so this belongs before SDMMC_SetDma; called after it, the next data
    // command would fill the FIFO instead.
    host.dma = false;
}
void SDMMC_ResetFifo(void) {
    host.fifo.clear();
    host.fifo_at = 0;
}
void SDMMC_SetDma(void* buffer, bool enable) {
    host.dma_buffer = buffer;
    host.dma = enable;
    // Switching DMA off abandons a running transfer: its end flags are not set and no interrupt
    // follows.
    if(!enable && host.completion) {
        sim_event_cancel(host.completion);
        host.completion = 0;
    }
}

}  // extern "C"
