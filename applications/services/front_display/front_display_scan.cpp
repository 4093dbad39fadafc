#include "front_display_scan.h"

#include "chip_led_scan.h"
#include "front_display_dma.h"
#include "front_display_driver.h"
#include "front_display_pins.h"
#include "yora_hal_bus.h"

namespace {

constexpr uint8_t kRowsOff = 0x20;
// The scan timer, the grey-scale clock and the row shift register's SPI.
constexpr YoraHalBus kScanBuses[] = {YoraHalBusTIM5, YoraHalBusTIM8, YoraHalBusSPI2};
constexpr uint8_t kRowCodes[CHIP_LED_SCAN_TABLE_SIZE] = {
    0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01,
};

struct FrontDisplayScan {
    uint32_t dma_channel;
    volatile uint8_t scan_order_table[CHIP_LED_SCAN_TABLE_SIZE];
};

FrontDisplayScan led_scan;

void fill(const uint8_t* codes) {
    for(uint32_t i = 0; i < CHIP_LED_SCAN_TABLE_SIZE; i++) led_scan.scan_order_table[i] = codes ? codes[i] : kRowsOff;
}

// End of a scan cycle after a sync was asked for (interrupt context, above
// the kernel's mask: registers only).
void scan_dma_tc_irq(void*) { chip_led_scan_dma_cycle_end(); }

// Interrupt context, above the kernel's mask: registers only.
void upload_compare() {
    front_display_driver_vsync_trig();
    front_display_driver_send_buf_start();
}

}  // namespace

extern "C" {

void front_display_scan_init(void) {
    fill(nullptr);
    led_scan.dma_channel = front_display_dma_channel_take(YoraHalInterruptPriorityKamiSama, scan_dma_tc_irq);
    front_display_pins_scan_on();
    for(YoraHalBus bus : kScanBuses) yora_hal_bus_enable(bus);
    chip_led_scan_setup(led_scan.scan_order_table, led_scan.dma_channel);
}

void front_display_scan_deinit(void) {
    chip_led_scan_teardown();
    for(YoraHalBus bus : kScanBuses) yora_hal_bus_disable(bus);
    front_display_dma_channel_give_back(led_scan.dma_channel);
    front_display_pins_scan_off();
    fill(nullptr);
}

void front_display_scan_start(void) { chip_led_scan_timer_start(); }

void front_display_scan_output_enable(bool enable) { fill(enable ? kRowCodes : nullptr); }

void front_display_scan_data_sync_enable(void) { chip_led_scan_sync_arm(upload_compare); }

}  // extern "C"
