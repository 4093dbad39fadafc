/*
 * Sets up block A of SAI1 as a 16-bit stereo I2S transmitter fed by a DMA channel. Init selects
 * the clock, claims the pins, stops the block, programs frame and divider, and hooks the channel's
 * interrupt; it starts neither the block nor a transfer. The interrupt then passes half-transfer
 * and transfer-complete events to the one registered callback. The channel number is shared state:
 * the interrupt handler, the getter and deinit all use it.
 */
#include "yora_hal_sai.h"

#include "check.h"
#include "chip_core.h"
#include "chip_rcc.h"
#include "chip_sai.h"
#include "kernel.h"
#include "log.h"
#include "yora_hal_bus.h"
#include "yora_hal_clock.h"
#include "yora_hal_dma.h"
#include "yora_hal_gpio.h"
#include "yora_hal_interrupt.h"

#define TAG "YoraHalSAI"

namespace {

constexpr uint32_t kSampleRateHz = 44100;
constexpr uint32_t kMasterClockPerSample = 256;
constexpr uint32_t kI2sAltFn = 13;
// 16-bit stereo I2S: a 32-bit frame, the frame sync half of it, active low,
// one bit before the first slot; two slots.
constexpr uint32_t kFrameLength = 32, kFrameActive = 16;
constexpr uint32_t kSlots = 2;

// Marks that no channel is held, so deinit knows whether there is one to free.
constexpr uint32_t kNoChannel = UINT32_MAX;
uint32_t channel = kNoChannel;
YoraHalSaiCallback callback = nullptr;
void* callback_context = nullptr;
bool clocked = false;

void acr1_modify(uint32_t clear, uint32_t set) {
    chip_sai_write(CHIP_SAI_ACR1, (chip_sai_read(CHIP_SAI_ACR1) & ~clear) | set);
}

// The enable bit can stay set until the current frame has gone out, so it is polled. The limit
// scales with the core clock: at 160 MHz it is 91428 reads.
bool stop_block() {
    acr1_modify(CHIP_SAI_ACR1_SAIEN, 0);
    const uint32_t polls = chip_core_clock_hz() / 7000 * 4;
    for(uint32_t i = 0; i < polls; i++) {
        if(!(chip_sai_read(CHIP_SAI_ACR1) & CHIP_SAI_ACR1_SAIEN)) return true;
    }
    return false;
}

// Master clock = kernel clock / mckdiv = 256 x sample rate; the nearest
// divider, and how far the rate it gives is from 44.1 kHz.
void configure_clock_divider(uint32_t kernel_hz) {
    const uint32_t per_divider = kSampleRateHz * kMasterClockPerSample;
    // Adding half the divisor rounds to the nearest: a 48 MHz kernel clock over 11289600 is 4.25
    // and gives 4, so the real rate is 46875 Hz and the logged error 6.29%.
    uint32_t mckdiv = (kernel_hz + per_divider / 2) / per_divider;
    // Keeps the divider within its register field, and a zero would divide by zero below.
    if(mckdiv == 0) mckdiv = 1;
    if(mckdiv > 63) mckdiv = 63;
    const uint32_t real_freq = kernel_hz / (mckdiv * kMasterClockPerSample);
    YORA_LOG_I(TAG, "mckdiv: %lu, real_freq: %lu", (unsigned long)mckdiv, (unsigned long)real_freq);
    // In hundredths of a percent, rounded, printed as "%.2f": the target's
    // small printf has no floating point.
    const int64_t diff = int64_t(real_freq) - int64_t(kSampleRateHz);
    const uint64_t magnitude = uint64_t(diff < 0 ? -diff : diff);
    const uint64_t hundredths = (magnitude * 10000 + kSampleRateHz / 2) / kSampleRateHz;
    YORA_LOG_I(TAG, "error: %s%lu.%02lu%%", diff < 0 ? "-" : "", (unsigned long)(hundredths / 100),
               (unsigned long)(hundredths % 100));
    // Changes only the divider bits, so it has to follow configure_transmitter, which overwrites
    // all of ACR1.
    acr1_modify(CHIP_SAI_ACR1_MCKDIV_MASK | CHIP_SAI_ACR1_NODIV,
                (mckdiv << CHIP_SAI_ACR1_MCKDIV_SHIFT) | CHIP_SAI_ACR1_MCKEN);
}

void configure_transmitter() {
    chip_sai_write(CHIP_SAI_ACR1, CHIP_SAI_ACR1_DS_16 | CHIP_SAI_ACR1_CKSTR);  // master transmitter, free protocol
    chip_sai_write(CHIP_SAI_ACR2, CHIP_SAI_ACR2_FTH_HALF | CHIP_SAI_ACR2_FFLUSH);
    // Lengths are stored less one: 32 becomes 31 and 16 becomes 15.
    chip_sai_write(CHIP_SAI_AFRCR,
                   (kFrameLength - 1) | ((kFrameActive - 1) << 8) | CHIP_SAI_AFRCR_FSDEF | CHIP_SAI_AFRCR_FSOFF);
    // Slot count less one, then a mask with one enable bit per slot: 1 and binary 11 for two
    // slots.
    chip_sai_write(CHIP_SAI_ASLOTR, ((kSlots - 1) << 8) | (((1u << kSlots) - 1) << 16));
}

// Any transfer error is fatal. Half and complete are tested separately, so one interrupt can
// report both, half first.
void dma_isr(void*) {
    const uint32_t sr = chip_sai_dma_read(channel, CHIP_SAI_DMA_SR);
    if(sr & CHIP_SAI_DMA_TO) yora_crash("SAI DMA trigger overrun");
    if(sr & CHIP_SAI_DMA_USE) yora_crash("SAI DMA user setting error Hi");
    if(sr & CHIP_SAI_DMA_ULE) yora_crash("SAI DMA user setting error Lo");
    if(sr & CHIP_SAI_DMA_DTE) yora_crash("SAI DMA data transfer error");
    if(sr & CHIP_SAI_DMA_HT) {
        // Cleared before the callback, so that an event raised while it runs is not wiped
        // afterwards.
        chip_sai_dma_write(channel, CHIP_SAI_DMA_FCR, CHIP_SAI_DMA_HT);
        if(callback) callback(YoraHalSaiEventHalfTransfer, callback_context);
    }
    if(sr & CHIP_SAI_DMA_TC) {
        chip_sai_dma_write(channel, CHIP_SAI_DMA_FCR, CHIP_SAI_DMA_TC);
        if(callback) callback(YoraHalSaiEventTransferComplete, callback_context);
    }
}

void dma_init() {
    if(!yora_hal_dma_allocate_gpdma_channel(&channel)) yora_crash("No free GPDMA channel for SAI");
    const uint32_t errors = CHIP_SAI_DMA_DTE | CHIP_SAI_DMA_ULE | CHIP_SAI_DMA_USE | CHIP_SAI_DMA_TO;
    // The same masks serve as enable bits here and as status and clear bits in dma_isr.
    chip_sai_dma_write(channel, CHIP_SAI_DMA_CR,
                       chip_sai_dma_read(channel, CHIP_SAI_DMA_CR) | CHIP_SAI_DMA_TC | CHIP_SAI_DMA_HT | errors);
    yora_hal_interrupt_set_isr(YoraHalInterruptId(yora_hal_dma_get_gpdma_interrupt_id(channel)), dma_isr, nullptr);
}

}  // namespace

extern "C" {

bool yora_hal_sai_init(void) {
    chip_rcc_write(ChipRccBlockRcc, CHIP_RCC_CCIPR2_OFFSET,
                   (chip_rcc_read(ChipRccBlockRcc, CHIP_RCC_CCIPR2_OFFSET) & ~CHIP_RCC_CCIPR2_SAI1SEL_MASK) |
                       CHIP_RCC_CCIPR2_SAI1SEL_PLL1P);
    yora_hal_bus_enable(YoraHalBusSAI1);
    clocked = true;
    const GpioPin* const i2s_pins[] = {&gpio_i2s_sck, &gpio_i2s_fs, &gpio_i2s_sd};
    for(const GpioPin* pin : i2s_pins) {
        yora_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow, kI2sAltFn);
    }
    // The level is set before the pin becomes an output, so it comes up low.
    yora_hal_gpio_write(&gpio_audio_en, false);
    yora_hal_gpio_init_simple(&gpio_audio_en, GpioModeOutputPushPull);

    // The block's configuration may only change while it is disabled. If this fails, the clock
    // stays on and `clocked` stays set, so deinit can still switch it off.
    if(!stop_block()) {
        YORA_LOG_E(TAG, "yora_hal_sai_disable failed");
        return false;
    }
    configure_transmitter();
    configure_clock_divider(yora_hal_clock_get_freq(YoraHalClockHwSAI1));
    dma_init();
    acr1_modify(0, CHIP_SAI_ACR1_DMAEN);
    YORA_LOG_I(TAG, "yora_hal_sai_init done");
    return true;
}

void yora_hal_sai_set_callback(YoraHalSaiCallback cb, void* context) {
    // Keeps the interrupt from pairing a new callback with the old context.
    YORA_CRITICAL_ENTER();
    callback = cb;
    callback_context = context;
    YORA_CRITICAL_EXIT();
}

uint32_t yora_hal_sai_dma_channel(void) { return channel; }

// Each part is released only if held, so it also works after a failed init, and a second call does
// nothing.
void yora_hal_sai_deinit(void) {
    if(channel != kNoChannel) {
        yora_hal_dma_free_gpdma_channel(channel);
        channel = kNoChannel;
    }
    if(clocked) {
        yora_hal_bus_disable(YoraHalBusSAI1);
        clocked = false;
    }
}

}  // extern "C"
