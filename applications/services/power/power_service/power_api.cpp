// Client calls of the power service: each posts a request to its queue; the
// ones that return something wait for the answer on an event flag.
#include <string.h>

#include "check.h"
#include "power_i.h"
#include "yora_string.h"

namespace {

// Turns client calls into PowerMessage requests and passes them to the service's thread through
// its queue. A waiting call may put pointers to its own locals or to the caller's struct in the
// message; send holds it until bit 0 of the flag is set, so they stay valid while the request is
// handled. A waiting call made on the service's own thread would block for ever, since that thread
// carries out the requests. The calibration load and the USB-PD update do not wait, so their
// messages carry no pointer into the caller's stack.
void send(Power* power, PowerMessage* message, bool wait) {
    yora_check(power);
    if(wait) message->lock = yora_event_flag_alloc();
    yora_check(yora_message_queue_put(power->message_queue, message, YoraWaitForever) == YoraStatusOk);
    if(wait) {
        yora_event_flag_wait(message->lock, 1, YoraFlagWaitAny, YoraWaitForever);
        yora_event_flag_free(message->lock);
    }
}

}  // namespace

extern "C" {

YoraPubSub* power_get_pubsub(Power* power) {
    yora_check(power);
    // Read straight from the object without a request, so this call does not wait on the service.
    return power->event_pubsub;
}

bool power_is_battery_ready(Power* power) {
    bool ready = false;
    PowerMessage message = {};
    message.type = PowerMessageTypeIsBatteryReady;
    // The handler writes its answer through this pointer into the local, which is read only after
    // send has returned.
    message.param_bool = &ready;
    send(power, &message, true);
    return ready;
}

bool power_is_usb_connected(Power* power) {
    bool connected = false;
    PowerMessage message = {};
    message.type = PowerMessageTypeIsUsbConnected;
    message.param_bool = &connected;
    send(power, &message, true);
    return connected;
}

void power_get_info(Power* power, PowerInfo* info) {
    yora_check(info);
    PowerMessage message = {};
    message.type = PowerMessageTypeGetInfo;
    message.power_info = info;
    send(power, &message, true);
}

void power_get_pd_info(Power* power, PowerPdInfo* info) {
    yora_check(info);
    PowerMessage message = {};
    message.type = PowerMessageTypePdGetInfo;
    message.pd_info = info;
    send(power, &message, true);
}

void power_set_charge_enable(Power* power, bool enable) {
    PowerMessage message = {};
    message.type = PowerMessageTypeChargeEnable;
    message.param_bool = &enable;
    send(power, &message, true);
}

void power_set_charge_current(Power* power, int32_t ma) {
    PowerMessage message = {};
    message.type = PowerMessageTypeSetChargeCurrent;
    message.param_int = &ma;
    send(power, &message, true);
}

void power_pd_request(Power* power, int32_t voltage_mv) {
    PowerMessage message = {};
    message.type = PowerMessageTypePdRequest;
    message.param_int = &voltage_mv;
    send(power, &message, true);
}

void power_load_bat_cal(Power* power, const char* path) {
    yora_check(path);
    PowerMessage message = {};
    message.type = PowerMessageTypeLoadBatCal;
    // The call returns before the file is loaded, so the caller's string may be gone by then. The
    // message carries its own copy, and ownership of it passes to the handler.
    message.param_str_owned = strdup(path);
    send(power, &message, false);
}

void power_off(Power* power) {
    PowerMessage message = {};
    message.type = PowerMessageTypeOff;
    send(power, &message, true);
}

void power_reboot(Power* power, PowerRebootMode mode) {
    PowerMessage message = {};
    message.type = PowerMessageTypeReboot;
    message.reboot_mode = mode;
    send(power, &message, true);
}

void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    yora_check(power);
    PowerMessage message = {};
    message.type = PowerMessageTypeUsbPdUpdate;
    message.pd_mode.voltage = voltage_mv;
    message.pd_mode.current = current_ma;
    // The sink runs on the service's own thread: posting to its own 4-slot
    // queue could wait for ever on itself.
    if(yora_thread_get_current_id() == power->thread) {
        // Handled in place, the request is complete on return; its lock is null from the zero
        // initialisation, so there is no flag to signal.
        power_handle_message(power, &message);
        return;
    }
    send(power, &message, false);
}

}  // extern "C"
