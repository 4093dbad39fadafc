/*
 * Encodes frames into the LED drivers' byte stream and uploads it over OCTOSPI by DMA. A frame is
 * encoded into spi_buf through the gamma and index tables, loaded into the DMA and left to the
 * scan's sync; front_display_driver_send_buf_start enables the transfer. The transfer-complete
 * interrupt counts uploads: the first ten only bring the panel up, the next one turns the scan
 * output on, and from then on each is reported to the callback. Init has to come first, then the
 * callback, then start.
 */
#include "front_display_driver.h"

#include "chip_octospi.h"
#include "front_display_dma.h"
#include "front_display_pins.h"
#include "front_display_scan.h"
#include "kernel.h"
#include "log.h"

#define TAG "FrontDisplayDriver"

namespace {

constexpr uint32_t kStartupFrames = 10;
constexpr uint32_t kVsyncs = 10;
// An upload takes 2.8 ms; a wait ten times that long means the upload never
// started, and nothing would end it.
constexpr uint32_t kUploadWaitMs = 30;

struct FrontDisplayDriver {
    // Serves both encoding and upload, so it must not be rewritten while the DMA reads it: the
    // next frame has to wait for the callback of the last one.
    uint8_t spi_buf[FRONT_DISPLAY_ENCODED_BYTES];
    uint16_t gamma_lut[256];
    uint16_t index_lut[FRONT_DISPLAY_SLOTS];
    uint32_t dma_channel;
    volatile uint32_t refresh_count;
    volatile uint32_t vsync_count;
    FrontDisplayCallback load_done_callback;
    void* callback_context;
};

FrontDisplayDriver led_driver;

bool wait_upload_end() {
    const uint32_t start = yora_get_tick();
    while(chip_octospi1_dma_busy()) {
        // The unsigned difference survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x0A it
        // is 26.
        if(yora_get_tick() - start >= kUploadWaitMs) return false;
        yora_delay_tick(1);
    }
    return true;
}

void write_reg(LedDriverCommand cmd, const uint16_t values[3]) {
    uint8_t bytes[FRONT_DISPLAY_REG_WRITE_BYTES];
    led_driver_encode_reg_write(bytes, cmd, values);
    for(uint8_t b : bytes) chip_octospi1_write_byte(b);
}

void send_init() {
    const uint16_t cfg1[3] = {0x1730, 0x1730, 0x1730};
    const uint16_t cfg2[3] = {0x7FFF, 0x73FF, 0x5FFF};
    const uint16_t cfg3[3] = {0x41F7, 0x41F7, 0x41F7};
    const uint16_t cfg4[3] = {0x4001, 0x4001, 0x4001};
    const uint16_t none[3] = {0, 0, 0};
    write_reg(LedDriverCmdWriteCfg1, cfg1);
    write_reg(LedDriverCmdWriteCfg2, cfg2);
    write_reg(LedDriverCmdWriteCfg3, cfg3);
    write_reg(LedDriverCmdWriteCfg4, cfg4);
    // The enabling command goes last, after the four configuration writes.
    write_reg(LedDriverCmdEnOp, none);
}

// Transfer complete (interrupt context, below the kernel's mask: the update
// callback posts to the service's queue).
void octospi_dma_tc_irq(void*) {
    if(!chip_octospi1_dma_take_complete()) return;
    if(led_driver.refresh_count < kStartupFrames) {
        led_driver.refresh_count = led_driver.refresh_count + 1;
        return;
    }
    // True once per init: the count moves on to 11 and stays there, so the output is switched on a
    // single time.
    if(led_driver.refresh_count == kStartupFrames) {
        front_display_scan_output_enable(true);
        led_driver.refresh_count = led_driver.refresh_count + 1;
    }
    // The eleventh completion is the first real frame's: it is reported too,
    // or its sender would wait for it for ever.
    if(led_driver.load_done_callback) led_driver.load_done_callback(led_driver.callback_context);
}

void send_buffer() {
    chip_octospi1_dma_load(led_driver.spi_buf, sizeof(led_driver.spi_buf));
    front_display_scan_data_sync_enable();
}

}  // namespace

extern "C" {

void front_display_driver_init(uint8_t brightness) {
    // Also restarts both counts, so a display switched on again goes through its start-up frames
    // and vsync bytes anew.
    led_driver = FrontDisplayDriver{};
    front_display_index_lut_generate(led_driver.index_lut);
    front_display_gamma_lut_generate(led_driver.gamma_lut, brightness, FRONT_DISPLAY_GAMMA);
    led_driver.dma_channel = front_display_dma_channel_take(YoraHalInterruptPriorityHighest, octospi_dma_tc_irq);
    front_display_pins_link_on();
    chip_octospi1_setup();
    chip_octospi1_dma_set_channel(led_driver.dma_channel);
    send_init();
    // Encoding reads both tables, so they have to be generated before this.
    led_driver_encode_buffer(led_driver.spi_buf, nullptr, led_driver.gamma_lut, led_driver.index_lut);
    chip_octospi1_dma_load(led_driver.spi_buf, sizeof(led_driver.spi_buf));
    chip_octospi1_dma_enable();
    if(!wait_upload_end()) YORA_LOG_E(TAG, "Init frame upload did not end");
}

void front_display_driver_deinit(void) {
    // The OCTOSPI is shut down before its channel goes back, or the allocator could hand out a
    // channel still in use.
    chip_octospi1_teardown();
    front_display_dma_channel_give_back(led_driver.dma_channel);
    front_display_pins_link_off();
}

void front_display_driver_start(void) {
    led_driver_encode_buffer(led_driver.spi_buf, nullptr, led_driver.gamma_lut, led_driver.index_lut);
    // Bounded: a scan that never syncs must not hold the service for ever.
    for(uint32_t tries = 0; led_driver.refresh_count < kStartupFrames && tries < 4 * kStartupFrames; tries++) {
        // With at most 40 tries of 5 ms, the loop gives up after about 200 ms.
        send_buffer();
        yora_delay_ms(5);
    }
    if(led_driver.refresh_count < kStartupFrames) YORA_LOG_E(TAG, "Start-up frames did not end");
}

void front_display_driver_send_frame(const uint8_t* frame) {
    led_driver_encode_buffer(led_driver.spi_buf, frame, led_driver.gamma_lut, led_driver.index_lut);
    send_buffer();
}

void front_display_driver_set_brightness(uint8_t brightness) {
    // Changes only the table: spi_buf keeps the old levels until the next frame is encoded.
    front_display_gamma_lut_generate(led_driver.gamma_lut, brightness, FRONT_DISPLAY_GAMMA);
}

void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context) {
    // The interrupt tests only the callback, so its context has to be in place first.
    led_driver.callback_context = context;
    led_driver.load_done_callback = callback;
}

void front_display_driver_vsync_trig(void) {
    // The first ten calls after an init write the byte; later ones do nothing.
    if(led_driver.vsync_count < kVsyncs) {
        chip_octospi1_write_byte(0xA8);
        led_driver.vsync_count = led_driver.vsync_count + 1;
    }
}

void front_display_driver_send_buf_start(void) { chip_octospi1_dma_enable(); }

uint32_t front_display_driver_refresh_count(void) { return led_driver.refresh_count; }

}  // extern "C"
