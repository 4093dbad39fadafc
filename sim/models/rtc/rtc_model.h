// A model of the chip's real-time clock with the backup domain it lives in.
// The calendar counts from the 32.768 kHz LSE through the asynchronous and
// synchronous prescalers; the sub-second counter counts down from the
// synchronous prescaler; the shadow registers the core reads are resynchronised
// two RTC clock periods after the synchronisation flag is cleared, after
// initialisation mode and after a shift. Writes obey the write protection
// key sequence and the backup-domain write permission as the chip does;
// refused writes are counted.
#pragma once
#include <cstdint>

#include "chip_rtc.h"
#include "sim_device.h"

struct RtcModel;

struct RtcModelConfig {
    // Device time from LSEON to LSERDY.
    SimTimeNs lse_startup_ns = 200'000'000;
    // The crystal does not oscillate: LSERDY never sets, the calendar never
    // counts and the shadow registers never synchronise.
    bool lse_dead = false;
    // The backup domain kept its supply through the reset (a device that has
    // run before): LSE on and ready, selected for the RTC, the RTC clocked.
    // Its calendar and backup registers still start blank.
    bool domain_running = false;
};

RtcModel* rtc_model_alloc(const RtcModelConfig& config);
void rtc_model_free(RtcModel* model);

uint32_t rtc_model_read(RtcModel* model, ChipRtcBlock block, uint32_t offset, SimTimeNs now);
void rtc_model_write(RtcModel* model, ChipRtcBlock block, uint32_t offset, uint32_t value, SimTimeNs now);
// How long a repeated read of `offset` would return the same value: 0 when it
// may change at once, UINT64_MAX when nothing the model does will change it.
SimTimeNs rtc_model_unchanged_for_ns(RtcModel* model, ChipRtcBlock block, uint32_t offset, SimTimeNs now);

// What a test can see and arrange directly.
// Seconds since 2000-01-01 00:00:00 shown by the calendar, and the
// sub-second counter (above the synchronous prescaler while a shift that
// took time away is in progress).
struct RtcModelCalendar {
    int64_t seconds_since_2000;
    uint32_t subseconds;
};
RtcModelCalendar rtc_model_calendar(RtcModel* model, SimTimeNs now);
// Sets the running calendar as if it had got there by itself: LSE selected,
// running, shadow registers synchronised.
void rtc_model_set_calendar(RtcModel* model, RtcModelCalendar calendar, SimTimeNs now);
// Writes to write-protected or backup-domain-protected registers that were ignored.
uint32_t rtc_model_refused_writes(const RtcModel* model);
// How many SHIFTR writes were taken, and the value of the last one.
uint32_t rtc_model_shift_count(const RtcModel* model);
uint32_t rtc_model_last_shift(const RtcModel* model);
