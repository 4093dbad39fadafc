// The SD/MMC host served by the card model instead of the SDMMC peripheral.
// Results follow what the peripheral driver reports for the same card
// behaviour: a card that does not answer times out, a data error is a data
// CRC failure, a refused write a write-protect violation.
//
// While a transfer runs the caller sleeps on the completion event, which the
// SDMMC interrupt sets once the card's busy time has passed on the device
// clock, so other tasks run meanwhile as they do beside the real DMA. Outside
// a running kernel (bare tests of the disk layer) the busy time is spent instead.
#include "yora_hal_sdmmc_host.h"

#include <cstring>

#include "check.h"
#include "kernel.h"
#include "sim_device.h"
#include "yora_event_flag.h"
#include "yora_hal_sdmmc.h"

namespace {

constexpr SimTimeNs kPowerUpNs = 135'000'000;
constexpr SimTimeNs kMsNs = 1'000'000;
constexpr uint32_t kSdmmcIrq = 78;  // SDMMC1's line on the chip
constexpr uint32_t kEventComplete = 1;

SdCardModel* card = nullptr;
bool card_alive = false;
YoraHalSdInfo card_info = {};
YoraEventFlag* transfer_done = nullptr;  // the waiting transfer's completion event
SimEventId completion_event = 0;

YoraHalSdError to_hal_error(SdCardResult result) {
    switch(result) {
    case SdCardResultOk:
        return YoraHalSdErrorNone;
    case SdCardResultNoResponse:
        return YoraHalSdErrorTimeout;
    case SdCardResultDataCrcError:
        return YoraHalSdErrorDataCrcFail;
    case SdCardResultWriteProtected:
        return YoraHalSdErrorWriteProtViolation;
    case SdCardResultOutOfRange:
        return YoraHalSdErrorAddrOutOfRange;
    }
    return YoraHalSdErrorOther;
}

void sdmmc_irq_handler() {
    if(transfer_done) yora_event_flag_set(transfer_done, kEventComplete);
}

void card_finished(void* context) {
    (void)context;
    completion_event = 0;
    sim_irq_raise(kSdmmcIrq);
}

// Sleeps until the card has been busy for `busy_ns` (never, for a card that
// does not answer) or the caller's limit runs out; true when it finished.
bool sleep_until_done(bool answers, SimTimeNs busy_ns, size_t timeout_ms) {
    transfer_done = yora_event_flag_alloc();
    sim_irq_attach(kSdmmcIrq, "SDMMC1", sdmmc_irq_handler);
    if(answers) completion_event = sim_event_schedule(sim_time_now_ns() + busy_ns, card_finished, nullptr);
    uint32_t flags = yora_event_flag_wait(transfer_done, kEventComplete, YoraFlagWaitAny, static_cast<uint32_t>(timeout_ms));
    const bool done = !(flags & YoraFlagError);
    if(completion_event != 0) {
        sim_event_cancel(completion_event);
        completion_event = 0;
    }
    sim_irq_clear(kSdmmcIrq);
    yora_event_flag_free(transfer_done);
    transfer_done = nullptr;
    return done;
}

// Common tail of a block transfer: the card's time, then the outcome.
template <typename Transfer>
YoraHalSdError transfer_blocks(uint32_t address, uint32_t count, size_t timeout_ms, Transfer&& transfer) {
    if(count == 0) return YoraHalSdErrorNone;
    if(!card || static_cast<uint64_t>(address) + count > card_info.logical_block_count) {
        return YoraHalSdErrorParam;
    }
    SdCardTransfer t = transfer();
    const bool answers = t.result != SdCardResultNoResponse;
    YoraHalSdError error = to_hal_error(t.result);
    if(yora_kernel_is_running() && !yora_kernel_is_irq_or_masked()) {
        if(!sleep_until_done(answers, t.busy_ns, timeout_ms)) error = YoraHalSdErrorTimeout;
    } else {
        // Nothing completes a transfer the card does not answer: the caller waits out its whole limit.
        sim_time_spend_ns(answers ? t.busy_ns : static_cast<SimTimeNs>(timeout_ms) * kMsNs);
    }
    if(error != YoraHalSdErrorNone) card_alive = false;
    return error;
}

}  // namespace

void yora_hal_sdmmc_host_attach(SdCardModel* model) {
    card = model;
    card_alive = false;
}

SdCardModel* yora_hal_sdmmc_host_card(void) {
    return card;
}

extern "C" void yora_hal_sdmmc_init(bool have_rtos) {
    (void)have_rtos;
    card_alive = false;
}

extern "C" YoraHalSdError yora_hal_sdmmc_init_card(void) {
    card_alive = false;
    sim_time_spend_ns(kPowerUpNs);
    if(!card) return YoraHalSdErrorOther;
    SdCardTransfer t = sdcard_model_identify(card);
    // Without an answer every identification command times out on its response,
    // which the driver does not tell apart from other command failures.
    if(t.result != SdCardResultOk) return YoraHalSdErrorOther;
    sim_time_spend_ns(t.busy_ns);

    const SdCardIdentity& id = sdcard_model_config(card).identity;
    card_info = {};
    card_info.logical_block_count = sdcard_model_block_count(card);
    card_info.logical_block_size = 512;
    card_info.version = YoraHalSdVersion2;
    card_info.type = YoraHalSdTypeHCXC;
    card_info.speed = YoraHalSdSpeedHigh;
    card_info.manufacturer_id = id.manufacturer_id;
    std::memcpy(card_info.oem_id, id.oem_id, sizeof(card_info.oem_id));
    card_info.oem_id[sizeof(card_info.oem_id) - 1] = '\0';
    std::memcpy(card_info.product_name, id.product_name, sizeof(card_info.product_name));
    card_info.product_name[sizeof(card_info.product_name) - 1] = '\0';
    card_info.product_revision_major = id.product_revision_major;
    card_info.product_revision_minor = id.product_revision_minor;
    card_info.product_serial_number = id.product_serial_number;
    card_info.manufacturing_month = id.manufacturing_month;
    card_info.manufacturing_year = id.manufacturing_year;
    card_alive = true;
    return YoraHalSdErrorNone;
}

extern "C" YoraHalSdError yora_hal_sdmmc_read_blocks(
    uint8_t* buffer,
    uint32_t address,
    uint32_t count,
    size_t timeout_ms) {
    return transfer_blocks(address, count, timeout_ms, [&] { return sdcard_model_read(card, address, count, buffer); });
}

extern "C" YoraHalSdError yora_hal_sdmmc_write_blocks(
    const uint8_t* buffer,
    uint32_t address,
    uint32_t count,
    size_t timeout_ms) {
    return transfer_blocks(address, count, timeout_ms, [&] { return sdcard_model_write(card, address, count, buffer); });
}

extern "C" YoraHalSdError yora_hal_sdmmc_get_card_info(YoraHalSdInfo* info) {
    yora_check(info);
    if(!card_alive) return YoraHalSdErrorCardAbsent;
    *info = card_info;
    return YoraHalSdErrorNone;
}

extern "C" bool yora_hal_sd_alive(void) {
    return card_alive;
}
