/*
 * Arbitrates the serial ports between borrowers and the log output. One service thread works on
 * the handle table: acquire, release, busy queries and logging changes are queued to it as
 * messages, and the caller blocks until the matching handler has run, so requests are served one
 * at a time. A port that carries the log is taken from the logger when someone acquires it and
 * given back on release. The control must be initialised before a port can be acquired.
 */
#include "yora_hal_serial_control.h"

#include <stdlib.h>

#include "check.h"
#include "log.h"
#include "thread.h"
#include "yora_event_flag.h"
#include "yora_message_queue.h"

typedef YoraEventFlag* YoraApiLock;

typedef enum {
    YoraHalSerialControlMessageTypeStop = 0,
    YoraHalSerialControlMessageTypeAcquire = 1,
    YoraHalSerialControlMessageTypeRelease = 2,
    YoraHalSerialControlMessageTypeIsBusy = 3,
    YoraHalSerialControlMessageTypeLogging = 4,
} YoraHalSerialControlMessageType;

typedef struct {
    YoraHalSerialId id;
    uint32_t baud_rate;
} YoraHalSerialControlMessageInputLogging;

typedef struct {
    YoraHalSerialControlMessageType type;
    YoraApiLock api_lock;
    const void* input;
    void* output;
} YoraHalSerialControlMessage;

// The log_config fields hold the wanted log port and rate, while log_serial is the port logging
// now, or null. They differ while the wanted port is lent out.
typedef struct {
    YoraHalSerialHandle handles[YoraHalSerialIdMax];
    YoraMessageQueue* queue;
    YoraThread* thread;
    YoraHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    YoraLogHandler log_handler;
    YoraHalSerialHandle* log_serial;
} YoraHalSerialControl;

namespace {

YoraHalSerialControl* control = nullptr;

void log_to_serial(const uint8_t* data, size_t size, void* context) {
    // tx crashes on a size of 0, so an empty write is dropped here.
    if(size) yora_hal_serial_tx(static_cast<YoraHalSerialHandle*>(context), data, size, YoraWaitForever);
}

void yora_hal_serial_control_log_set_handle(YoraHalSerialHandle* handle) {
    if(control->log_serial) {
        // Unhooked before the deinit, since a log line sent to a port without a record would
        // crash. For the same reason the new handler is added only after its init.
        yora_log_remove_handler(control->log_handler);
        yora_hal_serial_deinit(control->log_serial);
        control->log_serial = nullptr;
    }
    if(!handle) return;
    control->log_serial = handle;
    yora_hal_serial_init(handle, control->log_config_serial_baud_rate);
    control->log_handler = YoraLogHandler{log_to_serial, handle};
    yora_log_add_handler(control->log_handler);
}

bool handle_stop(const void*, void*) { return false; }

bool handle_acquire(const void* input, void* output) {
    const YoraHalSerialId id = *static_cast<const YoraHalSerialId*>(input);
    YoraHalSerialHandle** result = static_cast<YoraHalSerialHandle**>(output);
    YoraHalSerialHandle* handle = &control->handles[id];
    if(handle->in_use) {
        *result = nullptr;
        return true;
    }
    // Takes the port from the logger first, so the borrower gets it uninitialised and can call
    // yora_hal_serial_init, which crashes on a port already set up.
    if(id == control->log_config_serial_id) yora_hal_serial_control_log_set_handle(nullptr);
    handle->in_use = true;
    *result = handle;
    return true;
}

bool handle_release(const void* input, void*) {
    YoraHalSerialHandle* handle = *static_cast<YoraHalSerialHandle* const*>(input);
    yora_assert(handle->in_use);
    // Does nothing if the borrower has already deinitialised the port; otherwise it removes the
    // record so that the logger's init can succeed.
    yora_hal_serial_deinit(handle);
    handle->in_use = false;
    if(handle->id == control->log_config_serial_id) yora_hal_serial_control_log_set_handle(handle);
    return true;
}

// Logging does not set in_use, so a port that only carries the log counts as free.
bool handle_is_busy(const void* input, void* output) {
    const YoraHalSerialId id = *static_cast<const YoraHalSerialId*>(input);
    *static_cast<bool*>(output) = control->handles[id].in_use;
    return true;
}

bool handle_logging(const void* input, void*) {
    const auto* logging = static_cast<const YoraHalSerialControlMessageInputLogging*>(input);
    // Stored even while the port is lent out, because handle_release compares against it and
    // starts the log then. YoraHalSerialIdMax matches no port and turns logging off.
    control->log_config_serial_id = logging->id;
    control->log_config_serial_baud_rate = logging->baud_rate;
    if(logging->id < YoraHalSerialIdMax && !control->handles[logging->id].in_use) {
        yora_hal_serial_control_log_set_handle(&control->handles[logging->id]);
    } else {
        yora_hal_serial_control_log_set_handle(nullptr);
    }
    return true;
}

using Handler = bool (*)(const void* input, void* output);
// Indexed by message type, so the order must match the enum.
constexpr Handler kHandlers[] = {handle_stop, handle_acquire, handle_release, handle_is_busy, handle_logging};

int32_t serial_control_thread(void*) {
    bool keep_going = true;
    while(keep_going || yora_message_queue_get_count(control->queue)) {
        YoraHalSerialControlMessage message;
        yora_check(yora_message_queue_get(control->queue, &message, YoraWaitForever) == YoraStatusOk);
        yora_check(message.type <= YoraHalSerialControlMessageTypeLogging);
        keep_going = kHandlers[message.type](message.input, message.output);
        // Signalled last: once awake, the sender frees the flag, and its input and output may go
        // out of scope.
        if(message.api_lock) yora_event_flag_set(message.api_lock, 1);
    }
    return 0;
}

// Blocks until the handler is done, which is why input and output may point to the caller's
// locals. Calling it from the service thread would deadlock, as that thread would wait for itself.
void send(YoraHalSerialControlMessageType type, const void* input, void* output) {
    YoraHalSerialControlMessage message = {type, yora_event_flag_alloc(), input, output};
    yora_check(yora_message_queue_put(control->queue, &message, YoraWaitForever) == YoraStatusOk);
    yora_event_flag_wait(message.api_lock, 1, YoraFlagWaitAny, YoraWaitForever);
    yora_event_flag_free(message.api_lock);
}

}  // namespace

extern "C" {

void yora_hal_serial_control_init_early(void) {
    control = nullptr;
    yora_hal_serial_forget_all();
}

void yora_hal_serial_control_init(void) {
    yora_check(!control);
    control = static_cast<YoraHalSerialControl*>(malloc(sizeof(YoraHalSerialControl)));
    for(uint8_t i = 0; i < YoraHalSerialIdMax; ++i) control->handles[i] = YoraHalSerialHandle{i, false};
    control->queue = yora_message_queue_alloc(8, sizeof(YoraHalSerialControlMessage));
    control->thread = yora_thread_alloc_service("SerialControlDriver", 768, serial_control_thread, nullptr);
    yora_thread_set_priority(control->thread, YoraThreadPriorityHighest);
    control->log_config_serial_id = YoraHalSerialIdMax;
    control->log_config_serial_baud_rate = 0;
    control->log_serial = nullptr;
    // Started after the fields it uses are set, and before the logging request below, which blocks
    // until the thread answers.
    yora_thread_start(control->thread);
    yora_hal_serial_control_set_logging_config(YoraHalSerialIdUsart6, 230400);
}

YoraHalSerialHandle* yora_hal_serial_control_acquire(YoraHalSerialId id) {
    yora_check(control);
    yora_check(id < YoraHalSerialIdMax);
    YoraHalSerialHandle* handle = nullptr;
    send(YoraHalSerialControlMessageTypeAcquire, &id, &handle);
    return handle;
}

void yora_hal_serial_control_release(YoraHalSerialHandle* handle) {
    yora_check(control);
    yora_check(handle);
    // Passes the address of the local pointer, matching the extra dereference in handle_release.
    send(YoraHalSerialControlMessageTypeRelease, &handle, nullptr);
}

bool yora_hal_serial_control_is_busy(YoraHalSerialId id) {
    yora_check(control);
    yora_check(id < YoraHalSerialIdMax);
    bool busy = false;
    send(YoraHalSerialControlMessageTypeIsBusy, &id, &busy);
    return busy;
}

void yora_hal_serial_control_set_logging_config(YoraHalSerialId id, uint32_t baud) {
    yora_check(id <= YoraHalSerialIdMax);
    yora_check(baud >= 9600 && baud <= 4000000);
    if(!control) return;
    // The rate check needs only a non-null handle, so a temporary one will do, even for
    // YoraHalSerialIdMax.
    YoraHalSerialHandle probe = {uint8_t(id), false};
    yora_check(yora_hal_serial_is_baud_rate_supported(&probe, baud));
    const YoraHalSerialControlMessageInputLogging input = {id, baud};
    send(YoraHalSerialControlMessageTypeLogging, &input, nullptr);
}

void yora_hal_serial_control_log_flush(void) {
    // Waits on the port directly, not through the service thread, and gives up after 10 ms.
    if(control && control->log_serial) yora_hal_serial_tx_wait_complete(control->log_serial, 10);
}

}  // extern "C"
