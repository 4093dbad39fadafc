// The USB Power Delivery sink on the USB-C port: watches the CC lines with
// UCPD1, works out the Type-C current, takes the source's capabilities, asks
// for a contract (5 V first, then what the power service wants), keeps PPS
// contracts alive and gives up on Power Delivery after repeated hard resets.
// Every result reaches the power service as a (voltage, current) pair. It runs
// on the power service's event loop (its queue is subscribed there), plus one
// interrupt handler and two kernel timers.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "event_loop.h"
#include "yora_message_queue.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PowerUsbPd PowerUsbPd;

#define POWER_USB_PD_CAP_MAX 7

typedef struct {
    uint32_t voltage_min;  // mV
    uint32_t voltage_max;  // mV
    uint32_t current_max;  // mA
    uint8_t pdo_id;        // 1-based position in the source's list
    bool is_fixed;
} PowerUsbPdCap;

typedef struct {
    uint32_t passive_mode_current;  // mA
    size_t cap_number;
    uint8_t cc_line;                // 0 none, 1 CC1, 2 CC2
    uint8_t cap_id_current;         // position of the accepted capability, 0: none
    PowerUsbPdCap cap[POWER_USB_PD_CAP_MAX];
} PowerUsbPdCapability;

// Must run on the power service's thread; hands back the sink's queue, which
// that thread's loop subscribes with power_usb_pd_msg_handler and the sink.
PowerUsbPd* power_usb_pd_alloc(YoraMessageQueue** queue);
// Starting twice is fatal. On the power service's own thread the request is
// carried out at once; from elsewhere it is queued.
void power_usb_pd_start(PowerUsbPd* pd);
// Current 0 asks for the chosen capability's maximum.
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma);
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* out);
void power_usb_pd_msg_handler(YoraEventLoopObject* queue, void* context);

#ifdef __cplusplus
}
#endif
