/*
 * Runs the back panel from one event loop: the public calls store their data under a mutex, raise
 * an event bit and return, and the loop's callback passes the data to the panel driver. A frame is
 * packed into draw_buffer, changes places with send_buffer in the callback, and leaves on the
 * pulse that the pin interrupt reports. buffers_mutex guards the frame memory, property_mutex the
 * contrast, gamma table and sleep count. An event carries no value, so the loop applies whatever
 * is stored when it runs.
 */
#include "back_display.h"

#include <stdlib.h>

#include "check.h"
#include "event_loop.h"
#include "memmgr.h"
#include "record.h"
#include "ssd1320.h"
#include "thread.h"
#include "yora_hal_gpio.h"
#include "yora_mutex.h"


namespace {

constexpr size_t kWidth = SSD1320_WIDTH;
constexpr size_t kHeight = SSD1320_HEIGHT;
constexpr uint8_t kContrastAtStart = 25;

// One bit each, because the callback gets a mask and may find several set in one run.
enum : uint32_t {
    EventFrameDrawn = 1,
    EventFrameSync = 2,
    EventContrast = 4,
    EventGammaTable = 8,
    EventSleep = 16,
};

}  // namespace

struct BackDisplaySrv {
    YoraEventLoop* event_loop;
    uint8_t data[2][SSD1320_FRAME_BYTES];
    YoraMutex* buffers_mutex;
    uint8_t* send_buffer;
    uint8_t* draw_buffer;
    // Touched on the service's thread only. It keeps a pulse without a new frame from sending the
    // old one again.
    bool dirty;
    YoraMutex* property_mutex;
    BackDisplayGammaTable gamma_table;
    uint8_t sensor_contrast;
    size_t sleep_holders;
};

namespace {

void lock(YoraMutex* mutex) { yora_check(yora_mutex_acquire(mutex, YoraWaitForever) == YoraStatusOk); }
void unlock(YoraMutex* mutex) { yora_check(yora_mutex_release(mutex) == YoraStatusOk); }

void back_display_update_contrast(BackDisplaySrv* srv) { ssd1320_set_contrast(srv->sensor_contrast); }

void back_display_event_callback(uint32_t events, void* context) {
    yora_check(context);
    auto* srv = static_cast<BackDisplaySrv*>(context);
    if(events & EventFrameDrawn) {
        lock(srv->buffers_mutex);
        // Only the pointers change places, so clients are shut out for a moment and no frame is
        // copied.
        uint8_t* drawn = srv->draw_buffer;
        srv->draw_buffer = srv->send_buffer;
        srv->send_buffer = drawn;
        srv->dirty = true;
        unlock(srv->buffers_mutex);
    }
    // Comes after the swap, so a frame and a pulse that arrive in one mask still go out on that
    // pulse.
    if((events & EventFrameSync) && srv->dirty) {
        ssd1320_draw(srv->send_buffer);
        srv->dirty = false;
    }
    lock(srv->property_mutex);
    if(events & EventContrast) back_display_update_contrast(srv);
    if(events & EventGammaTable) {
        SSD1320GrayscaleTable table;
        for(size_t i = 0; i < sizeof(table.data); i++) table.data[i] = srv->gamma_table.data[i];
        ssd1320_set_grayscale_table(&table);
    }
    // Sleep follows the count: with two holders, one release leaves 1 and the panel stays asleep
    // until the second makes it 0.
    if(events & EventSleep) ssd1320_sleep_mode(srv->sleep_holders != 0);
    unlock(srv->property_mutex);
}

// Runs in the pin's interrupt, so it only sets a bit and leaves the panel transfer to the loop.
void back_display_tearing_callback(void* context) {
    yora_event_loop_set_custom_event(static_cast<BackDisplaySrv*>(context)->event_loop, EventFrameSync);
}

BackDisplaySrv* back_display_alloc() {
    auto* srv = static_cast<BackDisplaySrv*>(calloc(1, sizeof(BackDisplaySrv)));
    srv->event_loop = yora_event_loop_alloc();
    srv->buffers_mutex = yora_mutex_alloc(YoraMutexTypeNormal);
    srv->send_buffer = srv->data[0];
    srv->draw_buffer = srv->data[1];
    srv->dirty = false;
    srv->property_mutex = yora_mutex_alloc(YoraMutexTypeNormal);
    srv->sensor_contrast = kContrastAtStart;
    yora_event_loop_set_custom_event_callback(srv->event_loop, back_display_event_callback, srv);
    ssd1320_init();
    // No lock is taken, since no client can reach srv before the record exists.
    back_display_update_contrast(srv);
    yora_hal_gpio_init(&gpio_back_display_fr, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
    yora_hal_gpio_add_int_callback(&gpio_back_display_fr, back_display_tearing_callback, srv);
    yora_thread_set_current_priority(YoraThreadPriorityHigh);
    // Published last: from here on clients can take the mutexes and raise events, so all of these
    // must exist by then.
    yora_record_create(RECORD_BACK_DISPLAY, srv);
    return srv;
}

}  // namespace

extern "C" {

int32_t back_display_srv(void* arg) {
    (void)arg;
    BackDisplaySrv* srv = back_display_alloc();
    yora_event_loop_run(srv->event_loop);
    return 0;
}

size_t back_display_get_width(void) { return kWidth; }
size_t back_display_get_height(void) { return kHeight; }

void buffer_l8_to_l4(uint8_t* dst, const uint8_t* src, size_t pixels) {
    // Greys 0x12 and 0xAB give 0xA0 | 0x01 = 0xA1. An odd last pixel is dropped, since pixels / 2
    // rounds down.
    for(size_t i = 0; i < pixels / 2; i++) {
        dst[i] = static_cast<uint8_t>((src[2 * i + 1] & 0xF0) | (src[2 * i] >> 4));
    }
}

void back_display_draw(BackDisplaySrv* srv, const uint8_t* data) {
    yora_check(srv && data);
    lock(srv->buffers_mutex);
    buffer_l8_to_l4(srv->draw_buffer, data, kWidth * kHeight);
    unlock(srv->buffers_mutex);
    yora_event_loop_set_custom_event(srv->event_loop, EventFrameDrawn);
}

void back_display_set_contrast(BackDisplaySrv* srv, BackDisplayContrast contrast) {
    yora_check(srv);
    lock(srv->property_mutex);
    srv->sensor_contrast = contrast.val;
    unlock(srv->property_mutex);
    yora_event_loop_set_custom_event(srv->event_loop, EventContrast);
}

void back_display_set_gamma_table(BackDisplaySrv* srv, const BackDisplayGammaTable* table) {
    yora_check(srv && table);
    lock(srv->property_mutex);
    srv->gamma_table = *table;
    unlock(srv->property_mutex);
    yora_event_loop_set_custom_event(srv->event_loop, EventGammaTable);
}

void back_display_sleep_mode(BackDisplaySrv* srv, bool sleep) {
    yora_check(srv);
    lock(srv->property_mutex);
    if(sleep) {
        srv->sleep_holders++;
    } else {
        // A release without a hold would wrap the count and hold sleep for ever.
        yora_check(srv->sleep_holders > 0);
        srv->sleep_holders--;
    }
    unlock(srv->property_mutex);
    yora_event_loop_set_custom_event(srv->event_loop, EventSleep);
}

}  // extern "C"
