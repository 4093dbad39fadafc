// The power service: polls the charger once a second, answers its interrupt
// line, keeps the battery level and state, and publishes their changes.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "bq25798.h"
#include "check.h"
#include "dsp.h"
#include "kernel.h"
#include "log.h"
#include "power_i.h"
#include "record.h"
#include "yora_hal.h"
#include "yora_hal_gpio.h"
#include "yora_hal_i2c.h"
#include "yora_hal_power.h"

#define TAG "Power"

namespace {

constexpr uint32_t kQueueLength = 4;
constexpr uint32_t kUpdatePeriodMs = 1000;
constexpr uint32_t kInputCurrentLimitStart = 500;
// Used until a PowerMessageTypeSetChargeCurrent message replaces it.
constexpr uint32_t kChargeCurrentLimitStart = 1500;
constexpr uint32_t kChargeVoltageLimit = 4200;
constexpr float kVoltageUnfilteredBelow = 2500.0f;
constexpr float kVoltageFilter = 0.9f;
constexpr float kChargeFilter = 0.95f;

YoraHalI2cBusHandle* const kCharger = &yora_hal_i2c_handle_1;

// Log text for the charger's interrupt flags, indexed by bit number. A null entry marks a bit that
// is not logged, so the positions must not shift when a line is added.
const char* const kFlagLines[32] = {
    "\tVbus present", "\tAC1 present", "\tAC2 present", "\tPower good", "\tPoor source", "\tWatchdog",
    "\tVindpm Votg", "\tIindpm Iotg", "\tBC1.2 done", "\tVbat present", "\tThermal regulation", nullptr,
    "\tVbus status", nullptr, "\tICO status", "\tCharge status", "\tTop off timer", "\tPre charge timer",
    "\tTrickle charge timer", "\tFast charge timer", "\tVsys min regulation", "\tADC done", "\tDP DM done", nullptr,
    "\tThermal shutdown", "\tThermal warm", "\tThermal cool", "\tThermal cold", "\tVbat OTG low", nullptr, nullptr,
    nullptr,
};

// The event carries just its type; a subscriber that wants the new value has to ask for it with a
// message.
void publish(Power* power, PowerEventType type) {
    const PowerEvent event = {static_cast<uint8_t>(type)};
    yora_pubsub_publish(power->event_pubsub, &event);
}

const char* battery_state_name(PowerBatteryState state) {
    switch(state) {
    case PowerBatteryStateNormal:
        return "Normal";
    case PowerBatteryStateLow:
        return "Low";
    case PowerBatteryStateCritical:
        return "Critical";
    }
    return "Unknown";
}

PowerEventType start_event(PowerBatteryState state) {
    return state == PowerBatteryStateLow        ? PowerEventBatteryLowStart
           : state == PowerBatteryStateCritical ? PowerEventBatteryCriticalStart
                                                : PowerEventBatteryNormalStart;
}

PowerEventType stop_event(PowerBatteryState state) {
    return state == PowerBatteryStateLow        ? PowerEventBatteryLowStop
           : state == PowerBatteryStateCritical ? PowerEventBatteryCriticalStop
                                                : PowerEventBatteryNormalStop;
}

// Publishes the stop event of the old state, then the start event of the new one, with the field
// changed in between. A drop from 12 to 11 percent off the charger gives NormalStop, then
// LowStart. An unchanged state publishes nothing.
void battery_state_update(Power* power, uint8_t charge, bool is_charging) {
    const PowerBatteryState next = power_battery_state_next(power->battery_state, charge, is_charging);
    if(next == power->battery_state) return;
    YORA_LOG_D(TAG, "Battery state transition: %s -> %s", battery_state_name(power->battery_state),
               battery_state_name(next));
    publish(power, stop_event(power->battery_state));
    power->battery_state = next;
    publish(power, start_event(next));
}

// Termination is not in the list: a full battery counts as not charging, and its state then
// follows the charge level.
bool is_charging_state(uint8_t chg_stat) {
    return chg_stat == Bq25798ChargerStatusChargeStatTrickle || chg_stat == Bq25798ChargerStatusChargeStatPre ||
           chg_stat == Bq25798ChargerStatusChargeStatFast || chg_stat == Bq25798ChargerStatusChargeStatTaper ||
           chg_stat == Bq25798ChargerStatusChargeStatTopOff;
}

// The cast truncates towards zero, so half is added away from zero first: 63.5 becomes 64.0 and
// gives 64, while -0.6 becomes -1.1 and gives -1.
int32_t round_half_away(float x) { return static_cast<int32_t>(x < 0 ? x - 0.5f : x + 0.5f); }

// The cap applies to the value sent to the charger; power->input_current_limit keeps the uncapped
// figure, which is what the info reports. Acquires the bus itself, so it must not be called with
// the bus already held.
void program_input_current_limit(Power* power) {
    uint32_t ma = power->input_current_limit;
    if(ma > 3300) ma = 3300;  // the charger's ceiling
    yora_hal_i2c_acquire(kCharger);
    if(!bq25798_set_input_current_limit(kCharger, ma)) YORA_LOG_E(TAG, "Failed to set input current limit");
    yora_hal_i2c_release(kCharger);
}

// Once a second. A failed read keeps the last values: one glitch on the bus
// (or a charger that stops answering) must not restart the device.
void power_update_info(void* context) {
    auto* power = static_cast<Power*>(context);
    if(!power->state.charger_alive) return;

    Bq25798ChargerStatus status = {};
    Bq25798ChargerFault fault = {};
    Bq25798AdcValues adc = {};
    yora_hal_i2c_acquire(kCharger);
    // The three reads count as one: if any fails, nothing below is updated, so the info does not
    // mix values from different polls.
    const bool read = bq25798_get_charger_status(kCharger, &status) && bq25798_get_charger_fault(kCharger, &fault) &&
                      bq25798_get_adc_values(kCharger, &adc);
    const bool enabled = read && bq25798_is_charge_enabled(kCharger);
    yora_hal_i2c_release(kCharger);
    if(!read) {
        YORA_LOG_E(TAG, "Charger read failed, keeping the last values");
        return;
    }
    memcpy(power->info.debug.charger_status, &status, sizeof status);
    memcpy(power->info.debug.charger_fault, &fault, sizeof fault);
    power->charger_enabled = enabled;

    // Presence is published on a change, not on every poll, and the flag is set before the event
    // goes out.
    if(!power->state.battery_ready && status.vbat_present_stat) {
        power->state.battery_ready = true;
        publish(power, PowerEventBatteryPresent);
        YORA_LOG_I(TAG, "Battery is ready");
    } else if(power->state.battery_ready && !status.vbat_present_stat) {
        power->state.battery_ready = false;
        publish(power, PowerEventBatteryNotPresent);
        YORA_LOG_I(TAG, "Battery is not present");
    }
    power->state.usb_connected = status.vbus_present;

    // The stored voltage starts at 0, so the first reading is taken as it is instead of creeping
    // up through the filter. A stored 0 with a reading of 3900 becomes 3900 at once; from then on
    // readings are smoothed. A stored value below the threshold is again replaced by the raw
    // reading.
    if(power->info.voltage_battery < kVoltageUnfilteredBelow) {
        power->info.voltage_battery = adc.bat_v;
    } else {
        power->info.voltage_battery = dsp_low_pass(adc.bat_v, power->info.voltage_battery, kVoltageFilter);
    }

    const bool is_charging = is_charging_state(status.chg_stat);
    if(is_charging != power->info.is_charging) {
        power->info.is_charging = is_charging;
        publish(power, PowerEventChargingStateUpdate);
    }

    // The estimate is made from this poll's raw voltage and current, not from the filtered voltage
    // above; the smoothing is applied to the resulting charge instead.
    const float estimate = power_get_battery_charge(power->bat_cal, adc.bat_v, adc.bat_i);
    // A negative charge_last means no estimate yet, as power_alloc sets it to -1; the first
    // estimate is then taken whole.
    if(power->charge_last < 0) {
        power->charge_last = estimate;
    } else if(adc.bat_i > 0) {
        // With current above zero the level may rise but not fall, and otherwise it may fall but
        // not rise, so a noisy estimate cannot make the displayed percentage go back and forth. At
        // 50, an estimate of 48 during positive current leaves 50, and so does an estimate of 52
        // during discharge.
        if(power->charge_last < estimate) power->charge_last = dsp_low_pass(estimate, power->charge_last, kChargeFilter);
    } else if(power->charge_last >= estimate) {
        power->charge_last = dsp_low_pass(estimate, power->charge_last, kChargeFilter);
    }
    // Rounding comes after the filter, so subscribers hear about whole-percent changes: moving
    // from 49.6 to 49.5 still gives 50 and publishes nothing, while 49.4 gives 49.
    const uint8_t charge = static_cast<uint8_t>(round_half_away(power->charge_last));
    if(charge != power->info.charge) {
        power->info.charge = charge;
        publish(power, PowerEventChargeAmountUpdate);
    }

    power->info.is_full_charged = status.chg_stat == Bq25798ChargerStatusChargeStatTermination;
    power->info.current_battery = adc.bat_i;
    power->info.current_usb = adc.usb_i;
    power->info.voltage_usb = adc.usb_v;
    power->info.temperature_charger = adc.temp_charger;
    power->info.temperature_battery = adc.temp_bat_pct;
    power->info.is_charging = is_charging;
    power->info.charge_ilim_usb = power->input_current_limit;
    power->info.charge_ilim_battery = power->charger_current_limit;
    power->info.charge_enabled = power->charger_enabled;
    power->info.charge_level_limit = static_cast<uint32_t>(power->settings.charge_limit);

    // Trickle and pre-charge do not count, so USB PD waits until charging has reached the fast
    // phase or a later one.
    const bool pd_phase = status.chg_stat == Bq25798ChargerStatusChargeStatFast ||
                          status.chg_stat == Bq25798ChargerStatusChargeStatTaper ||
                          status.chg_stat == Bq25798ChargerStatusChargeStatTopOff ||
                          status.chg_stat == Bq25798ChargerStatusChargeStatTermination;
    // The flag is cleared in power_run before the loop starts and set here, so the start call
    // happens once per run even if charging stops and resumes.
    if(pd_phase && !power->state.pd_initialized) {
        YORA_LOG_I(TAG, "Initializing USB PD");
        power->state.pd_initialized = true;
        power_usb_pd_on_start(power);
    }

    // Comes last so that the info already holds this poll's values when a state event goes out.
    battery_state_update(power, power->info.charge, power->info.is_charging);
}

// Called from the pin's interrupt, so it does nothing but release the semaphore; the bus traffic
// is left to power_charger_irq_handler on the event loop. The semaphore holds at most one count,
// so several edges before the loop gets to it lead to one handler run, which reads all flags
// together.
void charger_irq_callback(void* context) {
    yora_check(context);
    yora_semaphore_release(static_cast<YoraSemaphore*>(context));
}

// The charger's INT line fell. A failed read is not acted on: a garbled
// flag word would drive a needless limit write and a false USB change.
void power_charger_irq_handler(YoraEventLoopObject* object, void* context) {
    auto* power = static_cast<Power*>(context);
    yora_check(power);
    yora_check(object == power->gpio_semaphore);
    // The loop calls this when the semaphore is available, so a zero timeout is enough. Taking it
    // here is what re-arms the wait for the next edge.
    yora_check(yora_semaphore_acquire(power->gpio_semaphore, 0) == YoraStatusOk);

    yora_hal_i2c_acquire(kCharger);
    uint32_t flags = 0;
    Bq25798ChargerStatus status = {};
    if(!bq25798_get_charger_irq_flags(kCharger, &flags)) {
        YORA_LOG_E(TAG, "Failed to read charger interrupt flags");
    } else {
        YORA_LOG_D(TAG, "Charger Interrupt flags: %08lX", static_cast<unsigned long>(flags));
        // Flags of 00000009, for example, have bits 0 and 3 set and log the lines for Vbus present
        // and Power good.
        for(uint32_t bit = 0; bit < 32; ++bit) {
            if((flags & (1u << bit)) && kFlagLines[bit]) YORA_LOG_D(TAG, "%s", kFlagLines[bit]);
        }
        if(!bq25798_get_charger_status(kCharger, &status)) {
            YORA_LOG_E(TAG, "Failed to read charger status");
        } else if(flags & 1u) {
            // Bit 0 reports an event on VBUS without its direction; the status word tells whether
            // the supply is there now.
            const bool vbus = status.vbus_present;
            // Written directly rather than through program_input_current_limit, which would
            // acquire the bus a second time while this handler holds it.
            if(vbus && !bq25798_set_input_current_limit(kCharger, power->input_current_limit > 3300 ? 3300 : power->input_current_limit)) {
                YORA_LOG_E(TAG, "Failed to set input current limit");
            }
            if(vbus != power->state.usb_connected) {
                power->state.usb_connected = vbus;
                publish(power, PowerEventUsbConnectionStateUpdate);
            }
        }
    }
    (void)bq25798_adc_enable(kCharger, true);
    yora_hal_i2c_release(kCharger);
}

// Takes ownership of path and frees it whether or not the load succeeds. A failed load keeps the
// calibration in use. The new one is installed before the old one is released, so bat_cal does not
// point at freed memory; the old one can be the crude calibration from power_alloc.
void load_bat_cal(Power* power, char* path) {
    PowerBatCalibration* cal = power_load_bat_calibration(path);
    if(cal) {
        PowerBatCalibration* old = power->bat_cal;
        power->bat_cal = cal;
        power_free_bat_calibration(old);
    }
    free(path);
}

// The two modes left out, Normal917 and Dfu917, reset the other chip while this service keeps
// running, so its subscribers must not be told to shut down.
bool reboot_leaves_this_processor(PowerRebootMode mode) {
    return mode == PowerRebootHardware || mode == PowerRebootNormal || mode == PowerRebootNormalU5 ||
           mode == PowerRebootDfuU5;
}

void reboot(Power* power, PowerRebootMode mode) {
    // Storage stops for good on Shutdown: only when this processor goes away.
    if(reboot_leaves_this_processor(mode)) publish(power, PowerEventShutdown);
    if(mode == PowerRebootHardware) {
        yora_hal_i2c_acquire(kCharger);
        (void)bq25798_power_switch(kCharger, Bq25798PowerReset);
        yora_hal_i2c_release(kCharger);
        // Leaves the charger time to cut the power. Still running after 100 ms means the reset did
        // not happen, which is treated as fatal.
        yora_delay_ms(100);
        yora_crash("Should never happen");
    }
    // For PowerRebootNormal the 917 has to be reset first, because the system reset two lines down
    // ends execution here.
    if(mode == PowerRebootNormal || mode == PowerRebootNormal917) yora_hal_power_reset_917(false);
    if(mode == PowerRebootDfu917) yora_hal_power_reset_917(true);
    if(mode == PowerRebootNormal || mode == PowerRebootNormalU5) yora_hal_cortex_system_reset();
    if(mode == PowerRebootDfuU5) {
        yora_hal_deinit_early();
        yora_hal_cortex_jump(YoraHalCortexJumpSystemMemory);
    }
}

// Replies are written through pointers into the sender's storage, so a sender must keep that
// storage valid until its lock flag is set. Messages are handled one at a time on the event loop,
// as are the tick and the charger interrupt, which is why Power needs no lock.
void handle_message(Power* power, PowerMessage* message) {
    switch(message->type) {
    case PowerMessageTypeOff:
        // Subscribers are told before the charger is asked to switch off, since the supply may be
        // gone right after.
        publish(power, PowerEventShutdown);
        yora_hal_i2c_acquire(kCharger);
        if(!bq25798_power_switch(kCharger, Bq25798PowerOff)) YORA_LOG_E(TAG, "Failed to enter ship mode");
        yora_hal_i2c_release(kCharger);
        break;
    case PowerMessageTypeReboot:
        reboot(power, message->reboot_mode);
        break;
    case PowerMessageTypeGetInfo:
        yora_check(message->power_info);
        *message->power_info = power->info;
        break;
    case PowerMessageTypeIsUsbConnected:
        yora_check(message->param_bool);
        *message->param_bool = power->state.usb_connected;
        break;
    case PowerMessageTypeIsBatteryReady:
        yora_check(message->param_bool);
        *message->param_bool = power->state.battery_ready;
        break;
    case PowerMessageTypeChargeEnable: {
        yora_check(message->param_bool);
        const bool enable = *message->param_bool;
        YORA_LOG_D(TAG, "Charger enable: %s", enable ? "true" : "false");
        // The next successful poll overwrites this with what the charger reports, and
        // info.charge_enabled changes at that poll, not here.
        power->charger_enabled = enable;
        yora_hal_i2c_acquire(kCharger);
        if(!bq25798_charge_enable(kCharger, enable)) YORA_LOG_E(TAG, "Failed to set charger enable");
        yora_hal_i2c_release(kCharger);
        break;
    }
    case PowerMessageTypeSetChargeLimit:
        break;
    case PowerMessageTypeSetChargeCurrent:
        yora_check(message->param_int);
        // Stored before the write, so the requested limit is kept and reported in the info even if
        // the charger does not accept it.
        power->charger_current_limit = static_cast<uint32_t>(*message->param_int);
        yora_hal_i2c_acquire(kCharger);
        if(!bq25798_set_charge_current_limit(kCharger, power->charger_current_limit)) {
            YORA_LOG_E(TAG, "Failed to set charge current limit");
        }
        yora_hal_i2c_release(kCharger);
        break;
    case PowerMessageTypePdGetInfo:
        yora_check(message->pd_info);
        *message->pd_info = power->pd_info;
        break;
    case PowerMessageTypePdRequest:
        yora_check(message->param_int);
        // A request that comes before the battery is present and PD has started is dropped without
        // an error; the sender is still released through its lock.
        if(power->state.battery_ready && power->state.pd_initialized) {
            power_usb_pd_on_request(power, static_cast<uint32_t>(*message->param_int));
        }
        break;
    case PowerMessageTypeLoadBatCal:
        load_bat_cal(power, message->param_str_owned);
        break;
    case PowerMessageTypeUsbPdUpdate:
        // The contract is handled before the limit is programmed, so the charger gets the limit
        // that stands after it.
        power_usb_pd_on_contract(power, message->pd_mode.voltage, message->pd_mode.current);
        program_input_current_limit(power);
        break;
    default:
        yora_crash("Unknown power message");
    }
    // Set last: a sender woken earlier could read a reply that is only half copied. Messages
    // without a lock have nobody waiting. Reboot modes that end this processor do not get this
    // far.
    if(message->lock) yora_event_flag_set(message->lock, 1);
}

}  // namespace

// Runs the message at once in the caller's context, bypassing the queue, so it belongs on the
// service's own thread.
void power_handle_message(Power* power, PowerMessage* message) { handle_message(power, message); }

namespace {

void power_message_handler(YoraEventLoopObject* object, void* context) {
    auto* power = static_cast<Power*>(context);
    PowerMessage message;
    yora_check(yora_message_queue_get(static_cast<YoraMessageQueue*>(object), &message, 0) == YoraStatusOk);
    handle_message(power, &message);
}

// Must run on the service's thread, whose id it records. Handlers are subscribed while fields such
// as event_pubsub are still null, which works because the loop does not run before power_run.
Power* power_alloc() {
    auto* power = static_cast<Power*>(calloc(1, sizeof(Power)));
    power->thread = yora_thread_get_current_id();
    power->event_loop = yora_event_loop_alloc();
    power->gpio_semaphore = yora_semaphore_alloc(1, 0);
    power->message_queue = yora_message_queue_alloc(kQueueLength, sizeof(PowerMessage));
    power->input_current_limit = kInputCurrentLimitStart;
    power->charger_current_limit = kChargeCurrentLimitStart;
    power->charger_enabled = true;
    power->charge_last = -1;
    power->settings.charge_limit = 100;
    // Gives power_update_info something to estimate with until a calibration file has been loaded,
    // and remains in use if none can be.
    power->bat_cal = power_get_crude_calibration();
    yora_event_loop_subscribe_message_queue(power->event_loop, power->message_queue, YoraEventLoopEventIn,
                                            power_message_handler, power);
    power_usb_pd_on_alloc(power);
    yora_event_loop_tick_set(power->event_loop, kUpdatePeriodMs, power_update_info, power);
    power_load_bat_cal(power, POWER_BAT_CAL_PATH);
    power->event_pubsub = yora_pubsub_alloc();
    return power;
}

void power_run(Power* power) {
    YORA_LOG_I(TAG, "Configuring interrupt source");
    // The semaphore is subscribed before the pin can release it. An edge during the charger setup
    // below is kept in the semaphore and handled once the loop runs.
    yora_event_loop_subscribe_semaphore(power->event_loop, power->gpio_semaphore, YoraEventLoopEventIn,
                                        power_charger_irq_handler, power);
    yora_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
    yora_hal_gpio_add_int_callback(&gpio_bq25798_irq, charger_irq_callback, power->gpio_semaphore);

    YORA_LOG_I(TAG, "Initializing charger");
    // The bus is held for the whole setup, up to the release after the limits are written, so no
    // other user gets in between the reset and the configuration.
    yora_hal_i2c_acquire(kCharger);
    power->state.charger_alive = bq25798_init(kCharger);
    if(power->state.charger_alive) {
        YORA_LOG_I(TAG, "Charger is ready");
        (void)bq25798_reset(kCharger);
        (void)bq25798_set_cfg(kCharger);
    } else {
        YORA_LOG_E(TAG, "Charger is absent");
    }

    // Zeroed first: a failed read reads as no battery and no VBUS.
    Bq25798ChargerStatus status = {};
    if(power->state.charger_alive && !bq25798_get_charger_status(kCharger, &status)) {
        YORA_LOG_E(TAG, "Failed to read charger status");
        status = {};
    }
    power->state.usb_connected = status.vbus_present;
    // Unlike the poll, which publishes changes, startup publishes the battery's presence either
    // way.
    if(status.vbat_present_stat) {
        power->state.battery_ready = true;
        publish(power, PowerEventBatteryPresent);
        YORA_LOG_I(TAG, "Battery is present");
    } else {
        power->state.battery_ready = false;
        publish(power, PowerEventBatteryNotPresent);
        YORA_LOG_I(TAG, "Battery is not present");
    }
    power->state.pd_initialized = false;
    power->info.voltage_battery = 0;

    if(power->state.charger_alive) {
        if(!bq25798_set_charge_current_limit(kCharger, power->charger_current_limit)) {
            YORA_LOG_E(TAG, "Failed to set charge current limit");
        }
        if(!bq25798_set_charge_voltage_limit(kCharger, kChargeVoltageLimit)) {
            YORA_LOG_E(TAG, "Failed to set charge voltage limit");
        }
    } else {
        // Nothing to poll: the loop sleeps until a request comes.
        yora_event_loop_tick_set(power->event_loop, 0, nullptr, nullptr);
    }
    yora_hal_i2c_release(kCharger);

    // The record is created after the state is filled in, so clients that open it find settled
    // values. Their messages wait in the queue until the loop runs.
    yora_record_create(RECORD_POWER, power);
    YORA_LOG_I(TAG, "Running event loop");
    yora_event_loop_run(power->event_loop);
}

}  // namespace

// The thresholds for getting better lie above those for getting worse, so a level hovering at a
// limit does not flip the state. Normal turns Low at 11, stays Low from 12 to 18 and is Normal
// again at 19. Critical starts at 1, holds up to 8, becomes Low from 9 and goes straight to Normal
// at 19. Charging gives Normal at any level; unplugged at 15, the state stays Normal even if it
// was Low before.
PowerBatteryState power_battery_state_next(PowerBatteryState state, uint8_t charge, bool is_charging) {
    if(is_charging) return PowerBatteryStateNormal;
    const unsigned l = charge;
    switch(state) {
    case PowerBatteryStateNormal:
        if(l <= 1) return PowerBatteryStateCritical;
        if(l <= 11) return PowerBatteryStateLow;
        return state;
    case PowerBatteryStateLow:
        if(l <= 1) return PowerBatteryStateCritical;
        if(l > 18) return PowerBatteryStateNormal;
        return state;
    case PowerBatteryStateCritical:
        if(l <= 8) return state;
        if(l <= 18) return PowerBatteryStateLow;
        return PowerBatteryStateNormal;
    }
    // Reached for a value outside the three states, which is returned unchanged.
    return state;
}

extern "C" {

// The thread's entry point: power_run stays in the event loop, and the Power object is not freed
// because clients reach it through the record.
int32_t power_srv_app(void* context) {
    (void)context;
    Power* power = power_alloc();
    power_run(power);
    return 0;
}

}  // extern "C"
