/*
 * Runs the LED matrix as a state machine on one event loop. Client calls, the driver's
 * end-of-upload report and the battery event arrive as queued messages; power line edges and fade
 * ticks reach the loop through an event bit and a timer. A message goes through handle and then
 * after_message, which wakes a waiting client and sends last_frame if an update is due and no
 * upload is running. So one upload runs at a time, and DrawEnd lets the next one start. The state
 * flags need no lock because only the service's thread touches them.
 */
#include "front_display.h"

#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "event_loop.h"
#include "event_loop_timer.h"
#include "front_display_driver.h"
#include "front_display_power_link.h"
#include "front_display_scan.h"
#include "kernel.h"
#include "log.h"
#include "pubsub.h"
#include "record.h"
#include "yora_event_flag.h"
#include "yora_hal_display_power.h"
#include "yora_message_queue.h"

#define TAG "FrontDisplaySrv"

namespace {

constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kFadePeriodMs = 16;
constexpr uint32_t kFadeSteps = 12;
constexpr uint8_t kBrightnessMax = 100;
// The power line's interrupt only marks the line changed; the service reads
// the level, so any number of edges is one event.
constexpr uint32_t kEventPowerLine = 1;

}  // namespace

struct FrontDisplayMessage {
    // Null when nobody waits, as for DrawEnd and BatteryReady. Otherwise it belongs to the caller,
    // who frees it after the wait.
    YoraEventFlag* api_lock;
    FrontDisplayMessageType type;
    union {
        // Borrowed, not copied into the queue: it stays valid because the sender is blocked until
        // the message is handled.
        const uint8_t* frame_buffer;
        uint8_t brightness;
        bool bool_param;
    };
};

struct FrontDisplaySrv {
    Power* power;
    YoraEventLoop* event_loop;
    YoraEventLoopTimer* transition_timer;
    YoraMessageQueue* message_queue;
    YoraPubSubSubscription* power_subscription;
    bool enabled;
    bool send_in_progress;
    // Marks that last_frame or its brightness is due to be sent. Several changes during one upload
    // lead to one further upload.
    bool need_update;
    bool is_blanked;
    bool power_off_pending;
    uint8_t last_frame[FRONT_DISPLAY_FRAME_BYTES];
    uint8_t brightness_override;
    uint8_t brightness_current;
};

namespace {

uint8_t effective_brightness(const FrontDisplaySrv* srv) {
    // While blanked or fading, the fade's own level counts, so a restart or a new brightness
    // setting does not light up a blanked panel.
    return srv->is_blanked || yora_event_loop_timer_is_running(srv->transition_timer) ? srv->brightness_current
                                                                                      : srv->brightness_override;
}

void post(FrontDisplaySrv* srv, const FrontDisplayMessage& message, uint32_t timeout) {
    yora_check(yora_message_queue_put(srv->message_queue, &message, timeout) == YoraStatusOk);
}

// A client call: posts and waits until the service has handled it.
void call(FrontDisplaySrv* srv, FrontDisplayMessage message) {
    // The service's own thread must not get here: it would wait for a message that only it can
    // handle.
    message.api_lock = yora_event_flag_alloc();
    post(srv, message, YoraWaitForever);
    yora_event_flag_wait(message.api_lock, 1, YoraFlagWaitAny, YoraWaitForever);
    yora_event_flag_free(message.api_lock);
}

void send_frame(FrontDisplaySrv* srv) {
    srv->need_update = false;
    srv->send_in_progress = true;
    front_display_driver_send_frame(srv->last_frame);
}

void front_display_update_done_callback(void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage message = {};
    message.type = FrontDisplayMessageTypeDrawEnd;
    // Called from the upload's interrupt, which cannot wait, hence the timeout of 0. A full queue
    // is then fatal at once.
    post(srv, message, 0);
}

void front_display_start(FrontDisplaySrv* srv) {
    front_display_scan_init();
    front_display_driver_init(effective_brightness(srv));
    // Set after the init, which clears the driver's whole state and would wipe the callback.
    front_display_driver_set_update_callback(front_display_update_done_callback, srv);
    // The start-up frames in front_display_driver_start depend on the scan's sync, so the scan has
    // to run first.
    front_display_scan_start();
    front_display_driver_start();
    yora_delay_ms(5);
}

void front_display_stop() {
    front_display_scan_deinit();
    front_display_driver_deinit();
}

void power_reset() {
    // The line's interrupt is off during the power cycle, so the changes made here do not come
    // back as Off and On events.
    yora_hal_display_power_pin_interrupt_disable();
    yora_hal_display_power_disable();
    yora_delay_ms(50);
    yora_hal_display_power_enable();
    yora_delay_ms(50);
    yora_hal_display_power_pin_interrupt_enable();
}

void handle_on(FrontDisplaySrv* srv) {
    if(srv->enabled) return;
    power_reset();
    front_display_start(srv);
    srv->enabled = true;
    srv->need_update = true;
}

// Only a running display is stopped: a second stop would shut the hardware
// down twice and free its DMA channel again.
void handle_off(FrontDisplaySrv* srv) {
    if(!srv->enabled) return;
    front_display_stop();
    srv->enabled = false;
    // A stopped upload may never report its end, and a flag left at true would block later sends.
    srv->send_in_progress = false;
}

void front_display_handle_set_blanked(FrontDisplaySrv* srv, bool blanked) {
    if(blanked == srv->is_blanked) return;
    srv->is_blanked = blanked;
    // A running fade just turns round from the level it has reached; starting it afresh would make
    // the brightness jump.
    if(yora_event_loop_timer_is_running(srv->transition_timer)) return;
    srv->brightness_current = blanked ? srv->brightness_override : 0;
    yora_event_loop_timer_start(srv->transition_timer, kFadePeriodMs);
}

// Moves the level one step per tick and stops on the tick that finds it at its goal. With a target
// of 100 the step is 100 / 12 = 8: fading in gives 8, 16 and so on to 96, then 100, which is 13
// steps or about 208 ms at 16 ms each.
void front_display_transition_timer_callback(void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    const int target = srv->brightness_override;
    int step = target / int(kFadeSteps);
    // A target below 12 divides to 0, and the fade would never move.
    if(step < 1) step = 1;
    int now = srv->brightness_current;
    if(srv->is_blanked) {
        if(now == 0) {
            yora_event_loop_timer_stop(srv->transition_timer);
            return;
        }
        now = now > step ? now - step : 0;
    } else {
        if(now >= target) {
            yora_event_loop_timer_stop(srv->transition_timer);
            return;
        }
        // The last step lands on the target, not past it.
        now = now + step < target ? now + step : target;
    }
    srv->brightness_current = static_cast<uint8_t>(now);
    front_display_driver_set_brightness(srv->brightness_current);
    // A level takes effect only when a frame is encoded, so the same picture has to be sent again.
    // During an upload that waits for DrawEnd.
    srv->need_update = true;
    if(srv->enabled && !srv->send_in_progress) send_frame(srv);
}

void handle(FrontDisplaySrv* srv, const FrontDisplayMessage& m) {
    switch(m.type) {
    case FrontDisplayMessageTypeDraw:
        yora_check(m.frame_buffer);
        // last_frame keeps its picture, and the fade back in shows that one until the client draws
        // again.
        if(srv->is_blanked) break;
        memcpy(srv->last_frame, m.frame_buffer, sizeof(srv->last_frame));
        // The frame waits in last_frame, where a newer one simply overwrites it.
        if(!srv->enabled || srv->send_in_progress) {
            srv->need_update = true;
        } else {
            send_frame(srv);
        }
        break;
    case FrontDisplayMessageTypeDrawEnd:
        srv->send_in_progress = false;
        if(srv->power_off_pending) {
            yora_hal_display_power_disable();
            srv->power_off_pending = false;
        }
        break;
    case FrontDisplayMessageTypeBrightness:
        srv->brightness_override = m.brightness > kBrightnessMax ? kBrightnessMax : m.brightness;
        front_display_driver_set_brightness(effective_brightness(srv));
        srv->need_update = true;
        break;
    case FrontDisplayMessageTypeBlanking:
        front_display_handle_set_blanked(srv, m.bool_param);
        break;
    case FrontDisplayMessageTypeSleep:
        if(m.bool_param) {
            if(!srv->enabled) break;
            memset(srv->last_frame, 0, sizeof(srv->last_frame));
            srv->need_update = true;
            front_display_scan_output_enable(false);
            // The power stays on until a DrawEnd message arrives; a wake request before that
            // clears the flag and cancels the switch-off.
            srv->power_off_pending = true;
        } else {
            yora_hal_display_power_enable();
            srv->power_off_pending = false;
        }
        break;
    case FrontDisplayMessageTypeOn:
        handle_on(srv);
        break;
    case FrontDisplayMessageTypeOff:
        handle_off(srv);
        break;
    case FrontDisplayMessageTypeBatteryReady:
        // A second battery event already in the queue finds no subscription and a running display,
        // and changes nothing.
        if(srv->power_subscription) {
            yora_pubsub_unsubscribe(power_get_pubsub(srv->power), srv->power_subscription);
            srv->power_subscription = nullptr;
        }
        handle_on(srv);
        break;
    }
}

void after_message(FrontDisplaySrv* srv, const FrontDisplayMessage& m) {
    // Once this is set the caller may free the flag and reuse its frame buffer, so handle has to
    // be finished with both.
    if(m.api_lock) yora_event_flag_set(m.api_lock, 1);
    // A frame already sent by handle has set send_in_progress, so it does not go out twice.
    if(srv->enabled && !srv->send_in_progress && srv->need_update) send_frame(srv);
}

void front_display_message_queue_callback(YoraEventLoopObject* object, void* context) {
    (void)object;
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage m;
    if(yora_message_queue_get(srv->message_queue, &m, 0) != YoraStatusOk) {
        yora_crash("FrontDisplaySrv: Failed to get message from queue");
    }
    handle(srv, m);
    after_message(srv, m);
}

void front_display_power_line_event(uint32_t events, void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    if(!(events & kEventPowerLine)) return;
    FrontDisplayMessage m = {};
    // Handled directly, since this already runs on the loop's thread; a full queue cannot lose a
    // power change.
    m.type = yora_hal_display_power_pin_read() ? FrontDisplayMessageTypeOn : FrontDisplayMessageTypeOff;
    handle(srv, m);
    after_message(srv, m);
}

void front_display_power_irq_callback(void* context) {
    yora_event_loop_set_custom_event(static_cast<FrontDisplaySrv*>(context)->event_loop, kEventPowerLine);
}

void front_display_power_event_callback(const void* message, void* context) {
    if(*static_cast<const uint8_t*>(message) != FRONT_DISPLAY_POWER_EVENT_BATTERY_PRESENT) return;
    FrontDisplayMessage m = {};
    m.type = FrontDisplayMessageTypeBatteryReady;
    post(static_cast<FrontDisplaySrv*>(context), m, 0);
}

FrontDisplaySrv* front_display_alloc() {
    auto* srv = static_cast<FrontDisplaySrv*>(calloc(1, sizeof(FrontDisplaySrv)));
    srv->brightness_override = kBrightnessMax;
    srv->event_loop = yora_event_loop_alloc();
    srv->transition_timer = yora_event_loop_timer_alloc(srv->event_loop, front_display_transition_timer_callback,
                                                        YoraEventLoopTimerTypePeriodic, srv);
    srv->message_queue = yora_message_queue_alloc(kQueueLength, sizeof(FrontDisplayMessage));
    yora_event_loop_subscribe_message_queue(srv->event_loop, srv->message_queue, YoraEventLoopEventIn,
                                            front_display_message_queue_callback, srv);
    yora_event_loop_set_custom_event_callback(srv->event_loop, front_display_power_line_event, srv);
    srv->power = static_cast<Power*>(yora_record_open(RECORD_POWER));

    yora_hal_display_power_pin_init();
    yora_hal_display_power_enable();
    yora_hal_display_power_pin_attach_callback(front_display_power_irq_callback, srv);
    yora_delay_ms(50);

    // Subscribed before the state is read, so a battery that becomes ready in between is not
    // missed.
    srv->power_subscription =
        yora_pubsub_subscribe(power_get_pubsub(srv->power), front_display_power_event_callback, srv);
    if(power_is_battery_ready(srv->power)) {
        front_display_start(srv);
        srv->enabled = true;
        yora_pubsub_unsubscribe(power_get_pubsub(srv->power), srv->power_subscription);
        srv->power_subscription = nullptr;
    }
    // Published last, so that the first client call finds the queue and the power set up.
    yora_record_create(RECORD_FRONT_DISPLAY, srv);
    return srv;
}

}  // namespace

extern "C" {

int32_t front_display_srv(void* arg) {
    (void)arg;
    FrontDisplaySrv* srv = front_display_alloc();
    YORA_LOG_I(TAG, "Front Display Service started");
    yora_event_loop_run(srv->event_loop);
    return 0;
}

void front_display_draw(FrontDisplaySrv* srv, const uint8_t* frame_buffer) {
    yora_check(srv && frame_buffer);
    FrontDisplayMessage m = {};
    m.type = FrontDisplayMessageTypeDraw;
    m.frame_buffer = frame_buffer;
    call(srv, m);
}

void front_display_set_brightness(FrontDisplaySrv* srv, FrontDisplayBrightness brightness) {
    yora_check(srv);
    FrontDisplayMessage m = {};
    m.type = FrontDisplayMessageTypeBrightness;
    m.brightness = brightness.val;
    call(srv, m);
}

void front_display_set_blanked(FrontDisplaySrv* srv, bool blanked) {
    yora_check(srv);
    FrontDisplayMessage m = {};
    m.type = FrontDisplayMessageTypeBlanking;
    m.bool_param = blanked;
    call(srv, m);
}

// Returns when the request has been handled; the power may still be on at that point.
void front_display_sleep_mode(FrontDisplaySrv* srv, bool sleep) {
    yora_check(srv);
    FrontDisplayMessage m = {};
    m.type = FrontDisplayMessageTypeSleep;
    m.bool_param = sleep;
    call(srv, m);
}

}  // extern "C"
