/*
 * Keeps calendar time in the chip's RTC and converts between its BCD registers and DateTimeMs.
 * yora_hal_rtc_init_early selects and starts the clock source, and must run before
 * yora_hal_rtc_init, which sets the prescalers and, once only, a first date. Writers unlock the
 * registers, stop the calendar in init mode, let it run again and wait for its shadow registers
 * before locking. Readers wait for the same sync flag, copy the registers inside a critical
 * section and clear the flag, so the next read waits for a new copy.
 */
#include "yora_hal_rtc.h"

#include "chip_core.h"
#include "chip_rcc.h"
#include "chip_rtc.h"
#include "check.h"
#include "kernel.h"
#include "log.h"
#include "thread.h"
#include "yora_hal_bus.h"

#define TAG "YoraHalRtc"

namespace {

// The two dividers are each one more than these values: 128 * 256 = 32768, so the 32.768 kHz LSE
// gives one calendar step a second and sub-seconds of 1/256 s.
constexpr uint32_t kAsyncPrescaler = 127;
constexpr uint32_t kSyncPrescaler = 255;
// Tamper backup register 0 holds this once the clock has been set up.
constexpr uint32_t kSetUpMark = 4337;
constexpr uint32_t kSyncTimeoutUs = 1000000;
// The 4 is the weekday, Thursday, counted from Monday as 1.
constexpr DateTimeMs kFirstDate = {{2026, 1, 1, 4, 0, 0, 0}, 0};
constexpr uint32_t kAhb3Enr = CHIP_RCC_AHB3RSTR + CHIP_RCC_ENR_FROM_RSTR;
constexpr uint32_t kAhb3EnrPwr = 1u << 2;
constexpr uint32_t kApb3SmEnr = CHIP_RCC_APB3SMENR_OFFSET;
constexpr uint32_t kApb3RtcApb = 1u << 21;

uint32_t rtc_read(uint32_t offset) {
    return chip_rtc_read(ChipRtcBlockRtc, offset);
}
void rtc_write(uint32_t offset, uint32_t value) {
    chip_rtc_write(ChipRtcBlockRtc, offset, value);
}
void rcc_set(uint32_t offset, uint32_t bits) {
    chip_rtc_write(ChipRtcBlockRcc, offset, chip_rtc_read(ChipRtcBlockRcc, offset) | bits);
}
void rcc_clear(uint32_t offset, uint32_t bits) {
    chip_rtc_write(ChipRtcBlockRcc, offset, chip_rtc_read(ChipRtcBlockRcc, offset) & ~bits);
}

// One decimal digit per nibble: 59 becomes 0x59. The result holds two digits, so v must be below
// 100.
uint8_t to_bcd(uint32_t v) {
    return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}
uint8_t from_bcd(uint32_t v) {
    return static_cast<uint8_t>((v >> 4) * 10 + (v & 0xF));
}

// A microsecond limit on the cycle counter, which runs before the scheduler too.
struct CycleDeadline {
    uint32_t start;
    uint32_t cycles;
    // The unsigned difference stays right when the counter wraps between the start and now, as
    // long as less than one full wrap has passed.
    bool expired() const { return chip_core_cycle_count() - start >= cycles; }
};
// The clock is cut to whole MHz before multiplying, which keeps the product in 32 bits: at 160
// MHz, one second is 1000000 * 160 = 160000000 cycles.
CycleDeadline deadline_us(uint32_t us) {
    return {chip_core_cycle_count(), us * (chip_core_clock_hz() / 1000000U)};
}

bool synchronised() {
    return (rtc_read(CHIP_RTC_ICSR) & CHIP_RTC_ICSR_RSF) != 0;
}

// Write 0 to RSF, keeping INIT as it is (the other bits are read-only or rc_w0).
void clear_sync_flag() {
    rtc_write(CHIP_RTC_ICSR, rtc_read(CHIP_RTC_ICSR) & CHIP_RTC_ICSR_INIT & ~CHIP_RTC_ICSR_RSF);
}

// The two keys count only in this order. Until they are written, the calendar registers ignore
// writes.
void unlock() {
    rtc_write(CHIP_RTC_WPR, 0xCA);
    rtc_write(CHIP_RTC_WPR, 0x53);
}
void lock() {
    rtc_write(CHIP_RTC_WPR, 0xFF);
}

// Inside a critical section nothing may yield, so these spin on the cycle
// counter. A clock that never answers must not hang the device silently.
void enter_init_mode() {
    // The date, time and prescaler registers accept writes only once INITF confirms that the
    // calendar has stopped. This write also puts 0 in RSF, so a later wait for sync can't be
    // satisfied by a flag from before the change.
    rtc_write(CHIP_RTC_ICSR, CHIP_RTC_ICSR_INIT);
    const CycleDeadline limit = deadline_us(kSyncTimeoutUs);
    while(!(rtc_read(CHIP_RTC_ICSR) & CHIP_RTC_ICSR_INITF)) {
        if(limit.expired()) yora_crash("RTC init timeout: INITF flag not set in time");
    }
}
void exit_init_mode() {
    rtc_write(CHIP_RTC_ICSR, 0);
}
void spin_for_sync() {
    const CycleDeadline limit = deadline_us(kSyncTimeoutUs);
    while(!synchronised()) {
        if(limit.expired()) yora_crash("RTC sync timeout: RS flag not set in time");
    }
}

// For threads outside a critical section: other threads get to run while this one waits. Before
// the scheduler starts there is nothing to yield to, so it spins.
void wait_for_sync_yielding() {
    const CycleDeadline limit = deadline_us(kSyncTimeoutUs);
    while(!synchronised()) {
        if(limit.expired()) yora_crash("RTC sync timeout: RS flag not set in time");
        if(yora_kernel_is_running()) yora_thread_yield();
    }
}

// Each mask drops the bits that share a byte with its field. For example dr = 0x268101 gives year
// 0x26, so 2026, weekday 4, month 1 and day 1; the weekday sits in the top three bits of the
// month's byte.
DateTime decode(uint32_t tr, uint32_t dr) {
    DateTime dt = {};
    dt.year = static_cast<uint16_t>(2000 + from_bcd((dr >> 16) & 0xFF));
    dt.dayofweek = static_cast<uint8_t>((dr >> 13) & 0x7);
    dt.month = from_bcd((dr >> 8) & 0x1F);
    dt.dayofmonth = from_bcd(dr & 0x3F);
    dt.hour = from_bcd((tr >> 16) & 0x3F);
    dt.minute = from_bcd((tr >> 8) & 0x7F);
    dt.second = from_bcd(tr & 0x7F);
    return dt;
}

}  // namespace

extern "C" {

void yora_hal_rtc_init_early(void) {
    const uint32_t bdcr = chip_rtc_read(ChipRtcBlockRcc, CHIP_RCC_BDCR);
    // When the LSE is already selected the backup domain is left alone, so the calendar and the
    // set-up mark last through a restart.
    if((bdcr & CHIP_RCC_BDCR_RTCSEL_MASK) != CHIP_RCC_BDCR_RTCSEL_LSE) {
        const bool pwr_was_clocked = chip_rcc_read(ChipRccBlockRcc, kAhb3Enr) & kAhb3EnrPwr;
        // The PWR registers need their bus clock to be reached. Its earlier state is remembered,
        // so that this function turns off only what it turned on itself.
        if(!pwr_was_clocked) yora_hal_bus_enable(YoraHalBusPWR);
        chip_rtc_write(ChipRtcBlockPwr, CHIP_PWR_DBPR, CHIP_PWR_DBPR_DBP);
        while(!(chip_rtc_read(ChipRtcBlockPwr, CHIP_PWR_DBPR) & CHIP_PWR_DBPR_DBP)) {
        }
        // The clock selection can only be changed by resetting the backup domain.
        rcc_set(CHIP_RCC_BDCR, CHIP_RCC_BDCR_BDRST);
        rcc_clear(CHIP_RCC_BDCR, CHIP_RCC_BDCR_BDRST);
        // The drive strength is set while the oscillator is still off, and the LSE must report
        // ready before the RTC is switched to it.
        rcc_clear(CHIP_RCC_BDCR, CHIP_RCC_BDCR_LSEDRV_MASK);
        rcc_set(CHIP_RCC_BDCR, CHIP_RCC_BDCR_LSEON);
        while(!(chip_rtc_read(ChipRtcBlockRcc, CHIP_RCC_BDCR) & CHIP_RCC_BDCR_LSERDY)) {
        }
        rcc_set(CHIP_RCC_BDCR, CHIP_RCC_BDCR_RTCSEL_LSE);
        if(!pwr_was_clocked) yora_hal_bus_disable(YoraHalBusPWR);
    }
    rcc_set(CHIP_RCC_BDCR, CHIP_RCC_BDCR_RTCEN);
    yora_hal_bus_enable(YoraHalBusRTCAPB);
    // The RTC's bus clock stays on in the chip's sleep mode too.
    chip_rcc_write(ChipRccBlockRcc, kApb3SmEnr, chip_rcc_read(ChipRccBlockRcc, kApb3SmEnr) | kApb3RtcApb);
}

// Returning early when the bus clock is already off means a second call does not disable it again.
void yora_hal_rtc_deinit_early(void) {
    // The calendar runs on in the backup domain; only its bus clock goes.
    if(!(chip_rcc_read(ChipRccBlockRcc, CHIP_RCC_APB3ENR_OFFSET) & kApb3RtcApb)) return;
    chip_rcc_write(ChipRccBlockRcc, kApb3SmEnr, chip_rcc_read(ChipRccBlockRcc, kApb3SmEnr) & ~kApb3RtcApb);
    yora_hal_bus_disable(YoraHalBusRTCAPB);
}

void yora_hal_rtc_init(void) {
    // No other code may run between unlock and lock, or it could find the calendar stopped or the
    // registers open.
    YORA_CRITICAL_ENTER();
    unlock();
    enter_init_mode();
    rtc_write(CHIP_RTC_CR, rtc_read(CHIP_RTC_CR) & ~CHIP_RTC_CR_FMT);
    rtc_write(CHIP_RTC_PRER, CHIP_RTC_PRER_VALUE(kAsyncPrescaler, kSyncPrescaler));
    exit_init_mode();
    spin_for_sync();
    rtc_write(CHIP_RTC_PRIVCFGR, 0);
    rtc_write(CHIP_RTC_SECCFGR, 0);
    lock();
    chip_rtc_write(ChipRtcBlockTamp, CHIP_TAMP_SECCFGR, 0);
    chip_rtc_write(ChipRtcBlockTamp, CHIP_TAMP_PRIVCFGR, 0);
    YORA_CRITICAL_EXIT();

    if(chip_rtc_read(ChipRtcBlockTamp, CHIP_TAMP_BKP0R) != kSetUpMark) {
        chip_rtc_write(ChipRtcBlockTamp, CHIP_TAMP_BKP0R, kSetUpMark);
        // This comes after the critical section because the setter checks that interrupts are not
        // masked, and it does its own unlocking and locking.
        yora_hal_rtc_set_datetime(&kFirstDate);
    }
    YORA_LOG_I(TAG, "Init OK");
}

DateTimeMs yora_hal_rtc_get_datetime(void) {
    yora_check(!yora_kernel_is_irq_or_masked());
    uint32_t prediv, ssr, tr, dr;
    for(;;) {
        wait_for_sync_yielding();
        YORA_CRITICAL_ENTER();
        // Checked again with interrupts masked: another thread may have read the clock and cleared
        // the flag since the wait ended. If so, nothing is read and the loop waits for the next
        // copy.
        const bool still = synchronised();
        if(still) {
            prediv = CHIP_RTC_PRER_SYNC(rtc_read(CHIP_RTC_PRER));
            // Reading SSR or TR freezes the shadow registers until DR is read, so DR comes last
            // and all three belong to the same instant.
            ssr = rtc_read(CHIP_RTC_SSR);
            tr = rtc_read(CHIP_RTC_TR);
            dr = rtc_read(CHIP_RTC_DR);
            clear_sync_flag();
        }
        YORA_CRITICAL_EXIT();
        if(still) break;
    }

    DateTimeMs out = {};
    out.dt = decode(tr, dr);
    if(ssr > prediv) {
        // A shift that took time away is in progress: the calendar still
        // shows the next second. Stepping back through the timestamp carries
        // into minutes, hours, the date and the year alike.
        out.dt = datetime_timestamp_to_datetime(datetime_datetime_to_timestamp(&out.dt) - 1);
        // With prediv 255 and ssr 300, the remainder is 44, which gives (255 - 44) * 1000 / 256 =
        // 824 ms in the second before the one shown.
        ssr %= prediv + 1;
    }
    // The sub-second counter runs down from prediv to 0, so it is turned round here: ssr 127 gives
    // 128 * 1000 / 256 = 500 ms. The highest result is 996.
    out.millis = static_cast<uint16_t>((prediv - ssr) * 1000 / (prediv + 1));
    return out;
}

void yora_hal_rtc_set_datetime(const DateTimeMs* datetime) {
    yora_check(datetime);
    yora_check(!yora_kernel_is_irq_or_masked());
    const DateTime& dt = datetime->dt;
    // The hardware holds two year digits, and decode adds 2000 to them.
    yora_check(dt.year >= 2000 && dt.year <= 2099);
    yora_check(dt.month >= 1 && dt.month <= 12 && dt.dayofmonth >= 1 && dt.dayofmonth <= 31);
    yora_check(dt.hour < 24 && dt.minute < 60 && dt.second < 60 && datetime->millis < 1000);
    uint32_t weekday = dt.dayofweek;
    if(weekday < 1 || weekday > 7) weekday = datetime_timestamp_to_datetime(datetime_datetime_to_timestamp(&dt)).dayofweek;

    YORA_CRITICAL_ENTER();
    unlock();
    enter_init_mode();
    rtc_write(CHIP_RTC_TR, (uint32_t(to_bcd(dt.hour)) << 16) | (uint32_t(to_bcd(dt.minute)) << 8) | to_bcd(dt.second));
    rtc_write(CHIP_RTC_DR, (uint32_t(to_bcd(dt.year - 2000)) << 16) | (weekday << 13) |
                               (uint32_t(to_bcd(dt.month)) << 8) | to_bcd(dt.dayofmonth));
    exit_init_mode();
    spin_for_sync();
    // The calendar restarted at the whole second; move its phase to the millis.
    const uint32_t prediv = CHIP_RTC_PRER_SYNC(rtc_read(CHIP_RTC_PRER));
    // The shift adds a whole second and takes back subtract / 256 of one. For 500 ms, subtract is
    // 255 - 128 = 127, so the calendar moves forward by 129/256 s, about 504 ms.
    const uint32_t subtract = prediv - uint32_t(datetime->millis) * (prediv + 1) / 1000;
    rtc_write(CHIP_RTC_SHIFTR, CHIP_RTC_SHIFTR_ADD1S | subtract);
    lock();
    YORA_CRITICAL_EXIT();
}

// Drops the milliseconds without rounding. It reads through yora_hal_rtc_get_datetime, so the same
// limits on the caller and the same wait apply.
uint32_t yora_hal_rtc_get_timestamp(void) {
    const DateTimeMs now = yora_hal_rtc_get_datetime();
    return static_cast<uint32_t>(datetime_datetime_to_timestamp(&now.dt));
}

}  // extern "C"
