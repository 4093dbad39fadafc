/*
 * Drives a bootloader's text dialogue and a Kermit upload over a serial port, as a state machine
 * on a private event loop. The receive interrupt puts bytes into a stream buffer; a loop callback
 * moves them to rx_string and steps the machine, which looks for the current state's prompt,
 * answers it and enters the next state. During the upload the same text feeds Kermit, which reads
 * the image and sends packets through two callbacks. A verdict, an error, silence or an expired
 * deadline stops the loop, and the state left behind decides the result.
 */
#include "sl_updater.h"

#include <stdlib.h>
#include <string.h>

#include "base.h"
#include "check.h"
#include "event_loop.h"
#include "event_loop_timer.h"
#include "kermit.h"
#include "kernel.h"
#include "log.h"
#include "record.h"
#include "storage.h"
#include "yora_hal_power.h"
#include "yora_hal_serial.h"
#include "yora_hal_serial_control.h"
#include "yora_stream_buffer.h"
#include "yora_string.h"

#define TAG "SlUpdater"

// Rows run from the fastest rate to the slowest, so a higher throttle means a slower line.
// `choice` is the menu key for the rate; the keys do not follow the order of the rows.
const SlUpdaterBaudeRate sl_updater_baudrate[6] = {
    {"4", 921600}, {"3", 460800}, {"2", 230400}, {"5", 115200}, {"1", 38400}, {"0", 9600},
};

// Allocated with malloc, so no initialisers run: a new field needs its value set in
// sl_updater_alloc, or in sl_updater_run before the loop starts.
struct SlUpdater {
    YoraEventLoop* event_loop;
    YoraStreamBuffer* rx_buffer;
    YoraString* rx_string;
    // Non-null only while sl_updater_inner_run holds the port; the loop callbacks take null to
    // mean that no session is running.
    YoraHalSerialHandle* serial_handle;
    YoraEventLoopTimer* idle_timer;
    uint8_t install_timeout_seconds;
    bool is_stack_image;
    uint8_t baud_throttle;
    Si917BootloaderState bootloader_state;
    Storage* storage;
    File* firmware_file;
    Kermit* kermit;
    SlUpdaterProgressCallback progress_callback;
    void* progress_callback_context;
    // A deadline per state that received bytes do not move, so a peer that
    // keeps talking (or NAKs forever) still ends the attempt.
    uint32_t state_deadline_tick;
    uint64_t file_size;
    // The watchdog's period, kept here: a timer request made before the
    // loop's turn replaces the one before it, so a restart must restate it.
    uint32_t idle_interval_ms;
};

namespace {

// At 921600 baud, with ten line bits per byte, this holds about 5.5 ms of incoming data.
constexpr size_t kRxBufferSize = 512;
constexpr uint32_t kWatchdogMs = 3000;
constexpr uint32_t kTickMs = 100;
constexpr uint32_t kAutoBaudTimeoutMs = 13000;
constexpr uint32_t kImageKeyDelayMs = 10;
constexpr uint8_t kKermitTimeoutSeconds = 2;
constexpr uint32_t kDialogueStepDeadlineMs = 5000;
// Text kept while waiting for a prompt: far more than the longest prompt.
constexpr size_t kRxTextLimit = 1024;
constexpr size_t kRxTextKept = 256;

// The prompts have to match the bootloader's output exactly, line ends and trailing spaces
// included. A prompt that never matches shows up as an expired deadline of its state.
constexpr const char kPromptEnterU[] = "Enter 'U'";
constexpr const char kPromptMenu[] = "Change UART Baud Rate\r\n";
constexpr const char kPromptRates[] = "5 115200\r\n";
constexpr const char kPromptRateUpdated[] = "Baud Rate was updated successfully!";
constexpr const char kPromptNextCommand[] = "Enter Next Command";
constexpr const char kPromptNwpSlot[] = "Enter Wireless Image No(0-f)";
constexpr const char kPromptM4Slot[] = "Enter M4 Image No(1-f)";
constexpr const char kPromptSendNwp[] = "Send NWP firmware(*.rps) ";
constexpr const char kPromptSendM4[] = "Send MCU firmware(*.rps)";
constexpr const char kInstallSuccess[] = "Upgradation Successful";
constexpr const char kInstallFailed[] = "Upgradation Failed";

const SlUpdaterBaudeRate& throttle_row(uint8_t throttle) {
    return sl_updater_baudrate[throttle < 6 ? throttle : 5];
}

void report(SlUpdater* u, SlUpdaterProgressPhase phase, uint8_t percentage) {
    if(u->progress_callback) u->progress_callback(phase, percentage, u->progress_callback_context);
}

void send_byte(SlUpdater* u, char c) {
    const uint8_t byte = uint8_t(c);
    yora_hal_serial_tx(u->serial_handle, &byte, 1, YoraWaitForever);
}

// Only ends the loop and leaves the state alone: a stop in a state other than InstallSuccess
// becomes a failure in sl_updater_inner_run.
void stop(SlUpdater* u) {
    YORA_LOG_I(TAG, "Stopping event loop, state: %d", int(u->bootloader_state));
    yora_event_loop_stop(u->event_loop);
}

uint32_t state_deadline_ms(const SlUpdater* u, Si917BootloaderState state) {
    switch(state) {
    case Si917BootloaderStateKermitSend: {
        // Three times the file's line time at the attempt's rate (prefixing
        // at most doubles it), plus the packets' turnarounds.
        const uint64_t line_ms = u->file_size * 10 * 1000 / throttle_row(u->baud_throttle).baudrate;
        // For 1,000,000 bytes at 921600 baud the line time is 10850 ms and the deadline 42550 ms.
        // The product before the division is 10^10, more than 32 bits hold, hence the 64-bit
        // arithmetic.
        return uint32_t(10000 + 3 * line_ms);
    }
    // Covers both periods of the idle timer: 3000 ms of ordinary watchdog, then the install
    // timeout. With 30 seconds that makes 33000 ms.
    case Si917BootloaderStateWaitInstall:
        return kWatchdogMs + u->install_timeout_seconds * 1000U;
    default:
        return kDialogueStepDeadlineMs;
    }
}

// State changes during a run go through here so that each state gets a fresh deadline; setting the
// field alone would keep the previous one. Milliseconds are added to a tick count, which relies on
// a tick of 1 ms.
void enter(SlUpdater* u, Si917BootloaderState state) {
    u->bootloader_state = state;
    u->state_deadline_tick = yora_get_tick() + state_deadline_ms(u, state);
}

// A prompt counts when it occurs anywhere in the received text; the text up
// to its end is consumed, what follows it stays for the next prompt.
bool sl_updater_check_rx_for(SlUpdater* u, const char* prompt) {
    const size_t at = yora_string_search_str(u->rx_string, prompt, 0);
    if(at == YORA_STRING_FAILURE) return false;
    // In "xxEnter 'U'\r\n" the prompt is found at 2 and is 9 long, so 11 characters go and the
    // line end stays.
    yora_string_right(u->rx_string, at + strlen(prompt));
    return true;
}

int32_t kermit_src_file_read(void* context, uint8_t* buffer, size_t length) {
    SlUpdater* u = static_cast<SlUpdater*>(context);
    const size_t got = storage_file_read(u->firmware_file, buffer, length);
    const uint64_t position = storage_file_tell(u->firmware_file);
    // A short read before the end is a failed read, never the end of the image.
    if(got == 0 && (storage_file_get_error(u->firmware_file) != FSE_OK || position < u->file_size)) return -1;
    // Counts bytes read from the file, not bytes the peer has acknowledged. The + 1 avoids a
    // division by zero and keeps the result below 100: at the end of a 1,000,000-byte image it is
    // 99.
    if(got) report(u, SlUpdaterProgressPhaseUploading, uint8_t(100 * position / (u->file_size + 1)));
    return int32_t(got);
}

int32_t kermit_comms_send(void* context, const uint8_t* buffer, size_t length) {
    SlUpdater* u = static_cast<SlUpdater*>(context);
    YORA_LOG_T(TAG, "Sending %d bytes", int(length));
    yora_hal_serial_tx(u->serial_handle, buffer, length, YoraWaitForever);
    return int32_t(length);
}

// Kermit's struct holds a pointer to this table, so the table has to outlive it; the SlUpdater
// itself arrives as the context.
const KermitIo kermit_io = {kermit_src_file_read, kermit_comms_send};

// The order is fixed: the menu key leaves at the old rate, the port moves to the nominal new rate,
// and only then does the first 'U' go out. 'U' is 0x55, whose alternating bits suit a rate
// measurement.
void change_baud_rate(SlUpdater* u) {
    const SlUpdaterBaudeRate& row = throttle_row(u->baud_throttle);
    send_byte(u, row.choice[0]);
    YORA_LOG_I(TAG, "UART Baud Rate speed request sent: %s", row.choice);
    // The switch disables the port: the choice must be off the line first.
    yora_hal_serial_tx_wait_complete(u->serial_handle, kWatchdogMs);
    yora_hal_serial_set_baud_rate(u->serial_handle, row.baudrate);
    YORA_LOG_I(TAG, "Reference baud set %ld", long(yora_hal_serial_get_baud_rate(u->serial_handle)));
    send_byte(u, 'U');
    // The measurement blocks the loop: never longer than the watchdog allows.
    const uint32_t bound = kAutoBaudTimeoutMs < kWatchdogMs ? kAutoBaudTimeoutMs : kWatchdogMs;
    // The bound works out at 3000 ms, the smaller of the two constants. A failed measurement is
    // only logged; the dialogue goes on, and the next state's deadline ends it if no confirmation
    // can be read.
    if(yora_hal_serial_set_auto_baud_rate(u->serial_handle, YoraHalSerialAutoBaudRateMode0x55Frame, bound)) {
        YORA_LOG_I(TAG, "Baud rate auto set %ld", long(yora_hal_serial_get_baud_rate(u->serial_handle)));
    } else {
        YORA_LOG_E(TAG, "Baud rate auto set failed");
    }
}

// Feeds Kermit the received bytes up to the end of the transfer; the text
// after the last packet stays for the install verdict. False on a failure.
bool feed_kermit(SlUpdater* u) {
    const size_t size = yora_string_size(u->rx_string);
    const uint8_t* text = reinterpret_cast<const uint8_t*>(yora_string_get_cstr(u->rx_string));
    size_t used = 0;
    bool ok = true;
    while(used < size && kermit_is_active(u->kermit)) {
        ok = kermit_feed_byte(u->kermit, text[used++]);
        if(!ok) break;
    }
    // `text` points into rx_string, so the cut waits until the loop is over. It also runs after a
    // failure, and the byte that failed is consumed with the others.
    yora_string_right(u->rx_string, used);
    return ok;
}

// One step of the dialogue; true when it moved on and the text left may
// already hold the next prompt.
bool sl_updater_step(SlUpdater* u) {
    const bool stack = u->is_stack_image;
    switch(u->bootloader_state) {
    case Si917BootloaderStateInit:
        if(!sl_updater_check_rx_for(u, kPromptEnterU)) return false;
        send_byte(u, 'U');
        YORA_LOG_I(TAG, "Leader sent: %c", 'U');
        enter(u, Si917BootloaderStateBoot);
        return true;
    case Si917BootloaderStateBoot:
        if(!sl_updater_check_rx_for(u, kPromptMenu)) return false;
        send_byte(u, 'b');
        YORA_LOG_I(TAG, "UART Baud Rate change request sent: %c", 'b');
        enter(u, Si917BootloaderStateChangeBaudRate);
        return true;
    case Si917BootloaderStateChangeBaudRate:
        if(!sl_updater_check_rx_for(u, kPromptRates)) return false;
        change_baud_rate(u);
        enter(u, Si917BootloaderStateChangeBaudRateNewLeader);
        return false;  // the new leader answers the next chunk
    case Si917BootloaderStateChangeBaudRateNewLeader:
        // Sent before the check, so each chunk that arrives in this state is answered with another
        // 'U' until the confirmation turns up.
        send_byte(u, 'U');
        YORA_LOG_I(TAG, "New Leader sent: %c", 'U');
        if(!sl_updater_check_rx_for(u, kPromptRateUpdated)) return false;
        YORA_LOG_I(TAG, "BL baud rate set to %ld", long(throttle_row(u->baud_throttle).baudrate));
        enter(u, Si917BootloaderStateSetImageType);
        return true;
    case Si917BootloaderStateSetImageType:
        if(!sl_updater_check_rx_for(u, kPromptNextCommand)) return false;
        yora_delay_ms(kImageKeyDelayMs);
        // 'B' selects the stack image and '4' the application. The slot prompt, the slot key and
        // the upload prompt below depend on the same flag, so the choices have to change together.
        send_byte(u, stack ? 'B' : '4');
        YORA_LOG_I(TAG, "Image type set to: %c", stack ? 'B' : '4');
        enter(u, Si917BootloaderStateSetImageSlot);
        return true;
    case Si917BootloaderStateSetImageSlot:
        if(!sl_updater_check_rx_for(u, stack ? kPromptNwpSlot : kPromptM4Slot)) return false;
        send_byte(u, stack ? '0' : '1');
        YORA_LOG_I(TAG, "Image slot set to: %c", stack ? '0' : '1');
        enter(u, Si917BootloaderStateKermitInit);
        return true;
    case Si917BootloaderStateKermitInit:
        if(!sl_updater_check_rx_for(u, stack ? kPromptSendNwp : kPromptSendM4)) return false;
        YORA_LOG_W(TAG, "Kermit init");
        // Entered before kermit_start, so the transfer's deadline already covers the first packet,
        // and a failed start leaves the state at KermitSend.
        enter(u, Si917BootloaderStateKermitSend);
        if(!kermit_start(u->kermit, kKermitTimeoutSeconds)) {
            YORA_LOG_E(TAG, "Kermit error");
            stop(u);
            return false;
        }
        return true;
    case Si917BootloaderStateKermitSend:
        if(yora_string_empty(u->rx_string)) return false;
        if(!feed_kermit(u)) {
            YORA_LOG_E(TAG, "Kermit error");
            stop(u);
            return false;
        }
        // Still active means that more packets are due and the loop must wait for bytes. Once the
        // transfer is done, the step returns true so that a verdict already in the text is looked
        // at straight away.
        if(kermit_is_active(u->kermit)) return false;
        YORA_LOG_I(TAG, "Kermit upload complete");
        enter(u, Si917BootloaderStateWaitInstall);
        report(u, SlUpdaterProgressPhaseAwaitingInstall, 0);
        return true;
    case Si917BootloaderStateWaitInstall:
        // Success is looked for first and wins if both texts are present. With neither, the text
        // stays and grows until a later chunk completes a verdict.
        if(sl_updater_check_rx_for(u, kInstallSuccess)) {
            YORA_LOG_W(TAG, "Install success");
            enter(u, Si917BootloaderStateInstallSuccess);
            stop(u);
        } else if(sl_updater_check_rx_for(u, kInstallFailed)) {
            YORA_LOG_E(TAG, "Install failed");
            enter(u, Si917BootloaderStateInstallFail);
            stop(u);
        }
        return false;
    case Si917BootloaderStateInstallSuccess:
    case Si917BootloaderStateInstallFail:
        stop(u);
        return false;
    default:
        YORA_LOG_E(TAG, "Invalid state: %d", int(u->bootloader_state));
        stop(u);
        return false;
    }
}

// One chunk can hold several prompts, and no new event comes for text already in rx_string, so
// steps repeat until one needs more input.
void sl_updater_handle_rx(SlUpdater* u) {
    while(sl_updater_step(u)) {
    }
}

// Interrupt context: every byte waiting goes to the stream buffer.
void sl_updater_serial_rx_callback(YoraHalSerialHandle* handle, YoraHalSerialRxEvent event, void* context) {
    (void)event;
    SlUpdater* u = static_cast<SlUpdater*>(context);
    while(yora_hal_serial_rx_available(handle)) {
        const uint8_t byte = yora_hal_serial_rx(handle);
        // The zero timeout keeps the interrupt from waiting on the buffer; parsing is left to the
        // loop's thread.
        yora_stream_buffer_send(u->rx_buffer, &byte, 1, 0);
    }
}

void sl_updater_rx_buffer_callback(YoraEventLoopObject* object, void* context) {
    (void)object;
    SlUpdater* u = static_cast<SlUpdater*>(context);
    // Whatever arrives, even noise, postpones the silence watchdog. The state deadline is not
    // touched.
    yora_event_loop_timer_restart(u->idle_timer);
    uint8_t chunk[64];
    size_t got;
    while((got = yora_stream_buffer_receive(u->rx_buffer, chunk, sizeof chunk, 0)) > 0) {
        // Nothing the dialogue or Kermit waits for holds a NUL.
        for(size_t i = 0; i < got; ++i) {
            if(chunk[i]) yora_string_push_back(u->rx_string, char(chunk[i]));
        }
    }
    if(!u->serial_handle) {
        yora_string_reset(u->rx_string);
        return;
    }
    sl_updater_handle_rx(u);
    // Text that matched nothing: keep only its tail, where a prompt may be starting.
    const size_t size = yora_string_size(u->rx_string);
    // Of 1100 unmatched characters the first 844 go. The 256 kept are longer than any prompt, so
    // one split between two chunks can still match.
    if(size > kRxTextLimit) yora_string_right(u->rx_string, size - kRxTextKept);
}

void sl_update_idle_timer_callback(void* context) {
    SlUpdater* u = static_cast<SlUpdater*>(context);
    // While waiting for the verdict, the first expiry is not a failure: it swaps the 3000 ms
    // period for the install timeout, and the second one stops the run. The interval tells the two
    // apart, so an install timeout of 3 seconds, equal to the watchdog, ends at the first expiry.
    if(u->bootloader_state == Si917BootloaderStateWaitInstall && u->idle_interval_ms != u->install_timeout_seconds * 1000U) {
        u->idle_interval_ms = u->install_timeout_seconds * 1000U;
        yora_event_loop_timer_start(u->idle_timer, u->idle_interval_ms);
        YORA_LOG_I(TAG, "Setting install timeout to %d seconds", int(u->install_timeout_seconds));
        return;
    }
    YORA_LOG_W(TAG, "Watchdog expired");
    stop(u);
}

void sl_updater_tick(void* context) {
    SlUpdater* u = static_cast<SlUpdater*>(context);
    if(!u->serial_handle) return;
    // The signed difference survives a wrap of the tick counter: at tick 0xFFFFFFF0 with a
    // deadline of 0x10 it is -32, not yet due.
    if(int32_t(yora_get_tick() - u->state_deadline_tick) >= 0) {
        YORA_LOG_W(TAG, "Deadline of state %d expired", int(u->bootloader_state));
        stop(u);
        return;
    }
    const uint32_t interval = u->idle_interval_ms;
    // Progress starts only once the timer runs with the install period, and a zero interval is
    // kept away from the division below. With 30000 ms and 12000 remaining, 60 is reported;
    // received text restarts the timer, so the figure can drop again.
    if(u->bootloader_state == Si917BootloaderStateWaitInstall && interval == u->install_timeout_seconds * 1000U &&
       interval) {
        const uint32_t remaining = yora_event_loop_timer_get_remaining_time(u->idle_timer);
        report(u, SlUpdaterProgressPhaseAwaitingInstall, uint8_t(100 * (interval - remaining) / interval));
    }
}

SlUpdaterStatus sl_updater_inner_run(SlUpdater* u) {
    u->serial_handle = yora_hal_serial_control_acquire(YoraHalSerialIdUsart2);
    if(!u->serial_handle) {
        YORA_LOG_E(TAG, "Serial port busy");
        return SlUpdaterStatusFailure;
    }
    // Each run begins at this rate, whatever rate the previous one ended with.
    yora_hal_serial_init(u->serial_handle, 115200);
    yora_hal_serial_set_rx_callback(u->serial_handle, sl_updater_serial_rx_callback, u);
    yora_hal_serial_async_rx_start(u->serial_handle, false);

    // Reception is already running at this point, so the first output after the reset is not
    // missed.
    yora_hal_power_reset_917(true);
    send_byte(u, 0x00);
    yora_event_loop_run(u->event_loop);
    const SlUpdaterStatus status =
        u->bootloader_state == Si917BootloaderStateInstallSuccess ? SlUpdaterStatusOk : SlUpdaterStatusFailure;

    // Done after failed sessions as well as successful ones, so the chip is not left in the
    // bootloader dialogue. Reception is then stopped and the callback cleared before the port is
    // released, since the interrupt uses both the handle and `u`.
    yora_hal_power_reset_917(false);
    yora_hal_serial_async_rx_stop(u->serial_handle);
    yora_hal_serial_set_rx_callback(u->serial_handle, nullptr, nullptr);
    yora_hal_serial_control_release(u->serial_handle);
    u->serial_handle = nullptr;
    return status;
}

}  // namespace

extern "C" {

// Creates what is shared by successive runs. The serial port is not part of it: each run acquires
// and releases the port itself.
SlUpdater* sl_updater_alloc(void) {
    YORA_LOG_I(TAG, "Starting");
    SlUpdater* u = static_cast<SlUpdater*>(malloc(sizeof(SlUpdater)));
    u->event_loop = yora_event_loop_alloc();
    u->rx_buffer = yora_stream_buffer_alloc(kRxBufferSize, 1);
    u->rx_string = yora_string_alloc();
    u->serial_handle = nullptr;
    u->kermit = kermit_alloc(&kermit_io, u);
    u->storage = static_cast<Storage*>(yora_record_open(RECORD_STORAGE));
    u->firmware_file = storage_file_alloc(u->storage);
    u->idle_timer =
        yora_event_loop_timer_alloc(u->event_loop, sl_update_idle_timer_callback, YoraEventLoopTimerTypePeriodic, u);
    yora_event_loop_subscribe_stream_buffer(u->event_loop, u->rx_buffer, YoraEventLoopEventIn,
                                            sl_updater_rx_buffer_callback, u);
    yora_event_loop_tick_set(u->event_loop, kTickMs, sl_updater_tick, u);
    u->install_timeout_seconds = 1;
    u->baud_throttle = 0;
    u->bootloader_state = Si917BootloaderStateInit;
    u->progress_callback = nullptr;
    u->progress_callback_context = nullptr;
    u->state_deadline_tick = 0;
    u->file_size = 0;
    u->idle_interval_ms = kWatchdogMs;
    return u;
}

// The callback runs inside sl_updater_run, from the event loop, so a slow one holds up the
// dialogue. Null turns reports off.
void sl_updater_set_progress_callback(SlUpdater* u, SlUpdaterProgressCallback callback, void* context) {
    yora_check(u);
    u->progress_callback = callback;
    u->progress_callback_context = context;
}

SlUpdaterStatus sl_updater_run(SlUpdater* u, const char* firmware_path, bool is_stack_image,
                               uint8_t install_timeout_seconds, uint8_t baud_throttle) {
    yora_check(u);
    yora_check(firmware_path);
    u->is_stack_image = is_stack_image;
    u->install_timeout_seconds = install_timeout_seconds;
    // Reopened for each run, so a retry reads the image from its first byte. On failure the state
    // is not touched and sl_updater_get_state still tells of the run before.
    if(!storage_file_open(u->firmware_file, firmware_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        YORA_LOG_E(TAG, "Failed to open firmware file");
        return SlUpdaterStatusFileNotFound;
    }
    u->file_size = storage_file_size(u->firmware_file);
    u->baud_throttle = baud_throttle;
    kermit_reset_state(u->kermit);
    // An attempt starts from a clean slate: nothing a failed one left over
    // may match a prompt of this one.
    yora_string_reset(u->rx_string);
    uint8_t drain[64];
    while(yora_stream_buffer_receive(u->rx_buffer, drain, sizeof drain, 0) > 0) {
    }
    // An earlier run may have left the install period here, which would make the idle callback
    // mistake the first expiry for the last.
    u->idle_interval_ms = kWatchdogMs;
    yora_event_loop_timer_start(u->idle_timer, kWatchdogMs);
    // The 5000 ms of the first state start here, so acquiring the port and resetting the chip
    // count towards them.
    enter(u, Si917BootloaderStateInit);
    const SlUpdaterStatus status = sl_updater_inner_run(u);
    yora_event_loop_timer_stop(u->idle_timer);
    storage_file_close(u->firmware_file);
    return status;
}

void sl_updater_free(SlUpdater* u) {
    yora_check(u);
    // The timer, the tick and the buffer's subscription all hang on the event loop, so they are
    // detached before it is freed. The buffer is unsubscribed before its own release for the same
    // reason.
    yora_event_loop_timer_free(u->idle_timer);
    yora_event_loop_tick_set(u->event_loop, 0, nullptr, nullptr);
    yora_event_loop_unsubscribe(u->event_loop, reinterpret_cast<YoraEventLoopObject*>(u->rx_buffer));
    yora_stream_buffer_free(u->rx_buffer);
    yora_string_free(u->rx_string);
    yora_event_loop_free(u->event_loop);
    kermit_free(u->kermit);
    storage_file_free(u->firmware_file);
    yora_record_close(RECORD_STORAGE);
    YORA_LOG_I(TAG, "Stopped");
    free(u);
}

Si917BootloaderState sl_updater_get_state(const SlUpdater* u) {
    yora_check(u);
    return u->bootloader_state;
}

}  // extern "C"
