// Where the power service meets the USB-PD sink.
#include "check.h"
#include "log.h"
#include "power_i.h"

#define TAG "Power"

void power_usb_pd_on_alloc(Power* power) { (void)power; }

void power_usb_pd_on_start(Power* power) { (void)power; }

void power_usb_pd_on_request(Power* power, uint32_t voltage_mv) {
    (void)power;
    (void)voltage_mv;
}

void power_usb_pd_on_contract(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    YORA_LOG_I(TAG, "USB PD Mode: %.3fV %.3fA", voltage_mv / 1000.0, current_ma / 1000.0);
    power->pd_info.voltage_set = voltage_mv;
    power->pd_info.current_max = current_ma;
    power->input_current_limit = current_ma;
}
