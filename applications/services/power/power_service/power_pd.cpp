// Where the power service meets the USB-PD sink. Everything here runs on the
// service's own thread.
#include "check.h"
#include "log.h"
#include "power_i.h"
#include "power_usb_pd.h"

// Connects the USB-PD sink to the power service's event loop and records the contracts it makes.
// Allocation attaches the sink's queue to the loop, after which start and voltage requests are
// passed on to the sink. A contract refreshes pd_info and the input current limit, and may lead to
// a request for a higher voltage.
#define TAG "Power"

void power_usb_pd_on_alloc(Power* power) {
    YoraMessageQueue* queue = nullptr;
    power->usb_pd = power_usb_pd_alloc(&queue);
    // The event loop must already exist, and the handler gets the sink, not the Power object, as
    // its context.
    yora_event_loop_subscribe_message_queue(power->event_loop, queue, YoraEventLoopEventIn, power_usb_pd_msg_handler,
                                            power->usb_pd);
}

void power_usb_pd_on_start(Power* power) { power_usb_pd_start(power->usb_pd); }

void power_usb_pd_on_request(Power* power, uint32_t voltage_mv) {
    power_usb_pd_request_power(power->usb_pd, voltage_mv, 0);
}

void power_usb_pd_on_contract(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    YORA_LOG_I(TAG, "USB PD Mode: %.3fV %.3fA", voltage_mv / 1000.0, current_ma / 1000.0);
    PowerUsbPdCapability caps;
    power_usb_pd_get_capabilities(power->usb_pd, &caps);
    YORA_LOG_I(TAG, "PD Capabilities: %u (default %.3fA)", static_cast<unsigned>(caps.cap_number),
               caps.passive_mode_current / 1000.0);
    for(size_t i = 0; i < caps.cap_number; ++i) {
        const PowerUsbPdCap& c = caps.cap[i];
        if(c.is_fixed) {
            YORA_LOG_I(TAG, "[%u] fixed %.3fV %.3fA", c.pdo_id, c.voltage_max / 1000.0, c.current_max / 1000.0);
        } else {
            YORA_LOG_I(TAG, "[%u] PPS %.3f-%.3fV %.3fA", c.pdo_id, c.voltage_min / 1000.0, c.voltage_max / 1000.0,
                       c.current_max / 1000.0);
        }
    }
    PowerPdInfo& info = power->pd_info;
    info.voltage_set = voltage_mv;
    info.current_max = current_ma;
    info.cc_line = caps.cc_line;
    info.cap_id = caps.cap_id_current;
    info.passive_mode_current = caps.passive_mode_current;
    info.cap_number = static_cast<uint8_t>(caps.cap_number);
    // Copies the whole fixed-size table, so readers must go by cap_number to know which entries
    // are on offer.
    for(size_t i = 0; i < POWER_PD_CAP_MAX; ++i) {
        info.cap[i] = {caps.cap[i].voltage_min, caps.cap[i].voltage_max, caps.cap[i].current_max, caps.cap[i].pdo_id,
                       caps.cap[i].is_fixed};
    }
    // Asks for 9 V only from a contract of exactly 5000 mV with more than one capability listed. A
    // contract at 9000 mV fails the test, so it does not trigger the request again.
    if(voltage_mv == 5000 && caps.cap_number > 1 && power->state.pd_initialized) {
        power_usb_pd_request_power(power->usb_pd, 9000, 0);
    }
    // Taken from the contract passed to this call, even when 9 V has just been requested.
    power->input_current_limit = current_ma;
}
