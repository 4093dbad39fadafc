/*
 * Simulates the real-time clock with its backup domain, LSE oscillator and write protection. The
 * calendar is not ticked: a base (second, sub-second ticks, device time) is stored, and
 * calendar_at() works out the present reading from the time elapsed since. Code that stops the
 * count, changes the clock control or shifts the time first calls rebase(), because elapsed time
 * is judged by the settings in force when it is read. Writes normally pass the DBP bit, then the
 * two-key unlock, and for time, date and prescaler also initialisation mode; refused ones are
 * counted.
 */
#include "rtc_model.h"

#include <cstdint>

namespace {

constexpr uint64_t kLseHz = 32768;
constexpr SimTimeNs kSecondNs = 1'000'000'000;
// The shadow registers and INITF follow two RTC clock periods later.
constexpr SimTimeNs kSyncNs = 2 * kSecondNs / kLseHz + 1;
constexpr SimTimeNs kNever = UINT64_MAX;
// 32768 / (128 * 256) is one tick of the calendar per second.
constexpr uint32_t kPrerReset = CHIP_RTC_PRER_VALUE(127, 255);
constexpr uint32_t kBackupRegisters = 32;

// Days since 2000-01-01 of a civil date, and back (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // The year is taken to begin in March, which puts the leap day at its end; January and
    // February belong to the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 2000-01-01 has era 4 and day 146,037 within it: 584,388 + 146,037 - 730,425 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 730425;  // 730425: 0000-03-01 to 2000-01-01
}

void civil_from_days(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 730425;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March: day 306 of such a year gives 10, which is January.
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// Expects 0 to 99: 59 becomes 0x59.
unsigned bcd(unsigned v) {
    return ((v / 10) << 4) | (v % 10);
}
unsigned from_bcd(unsigned v) {
    return (v >> 4) * 10 + (v & 0xF);
}

}  // namespace

struct RtcModel {
    RtcModelConfig config;
    // Backup domain.
    uint32_t bdcr = 0;
    // Time of the last rising edge of LSEON, from which the start-up time runs.
    SimTimeNs lse_on_at = 0;
    uint32_t dbpr = 0;
    uint32_t pwr_bdcr1 = 0;
    uint32_t tamp_seccfgr = 0, tamp_privcfgr = 0;
    uint32_t bkp[kBackupRegisters] = {};
    // RTC.
    uint32_t prer = kPrerReset;
    uint32_t cr = 0, privcfgr = 0, seccfgr = 0;
    int key_stage = 0;  // 2: unlocked
    bool init = false;
    // When INIT was set; INITF follows kSyncNs later.
    SimTimeNs init_at = 0;
    bool calendar_set = false;  // INITS
    // The counter: at device time base_ns the calendar shows base_second and
    // `base_ticks` sub-second ticks into it (negative while a shift that took
    // time away is in progress).
    int64_t base_second = 0;
    int64_t base_ticks = 0;
    SimTimeNs base_ns = 0;
    SimTimeNs sync_at = 0;  // RSF reads set from here on; kNever while cleared for good
    bool frozen = false;    // SSR read: TR and DR hold until DR is read
    uint32_t frozen_tr = 0, frozen_dr = 0;
    uint32_t refused = 0;
    uint32_t shifts = 0, last_shift = 0;
};

namespace {

bool lse_ready(const RtcModel* m, SimTimeNs now) {
    return (m->bdcr & CHIP_RCC_BDCR_LSEON) && !m->config.lse_dead && now >= m->lse_on_at + m->config.lse_startup_ns;
}

// Describes the state at this moment only, not over the whole interval since the base, which is
// why rebase() has to come before a change to what it tests.
bool counting(const RtcModel* m, SimTimeNs now) {
    return (m->bdcr & CHIP_RCC_BDCR_RTCEN) && (m->bdcr & CHIP_RCC_BDCR_RTCSEL_MASK) == CHIP_RCC_BDCR_RTCSEL_LSE &&
           lse_ready(m, now) && !m->init;
}

uint32_t sync_div(const RtcModel* m) {
    return CHIP_RTC_PRER_SYNC(m->prer);
}

// Sub-second ticks between base_ns and now while counting.
int64_t ticks_since_base(const RtcModel* m, SimTimeNs now) {
    // The time comparison also keeps the unsigned subtraction below from wrapping.
    if(!counting(m, now) || now <= m->base_ns) return 0;
    const uint64_t tick_ns_num = kSecondNs * (CHIP_RTC_PRER_ASYNC(m->prer) + 1);  // ns per tick × kLseHz
    // With the reset prescaler a tick lasts 3,906,250 ns: times 32768 that is 128 * 10^9, the
    // divisor. The product needs 128 bits, as 64 would overflow after about 6.5 days.
    return static_cast<int64_t>(static_cast<unsigned __int128>(now - m->base_ns) * kLseHz / tick_ns_num);
}

RtcModelCalendar calendar_at(const RtcModel* m, SimTimeNs now) {
    const int64_t per_second = sync_div(m) + 1;
    const int64_t ticks = m->base_ticks + ticks_since_base(m, now);
    RtcModelCalendar c{};
    // The sub-second value counts down. With a synchronous prescaler of 255, 300 ticks give one
    // second more and 255 - 44 = 211.
    if(ticks >= 0) {
        c.seconds_since_2000 = m->base_second + ticks / per_second;
        c.subseconds = static_cast<uint32_t>(sync_div(m) - ticks % per_second);
    } else {
        // Time taken away by a shift shows as a value above the prescaler: -10 ticks read as 265
        // and the second holds until the debt is worked off.
        c.seconds_since_2000 = m->base_second;
        c.subseconds = static_cast<uint32_t>(sync_div(m) - ticks);
    }
    return c;
}

// Moves the base to now without changing what the calendar shows.
void rebase(RtcModel* m, SimTimeNs now) {
    const RtcModelCalendar c = calendar_at(m, now);
    m->base_second = c.seconds_since_2000;
    // Inverts calendar_at() in both branches: 211 gives 44 ticks and 265 gives -10.
    m->base_ticks = static_cast<int64_t>(sync_div(m)) - static_cast<int64_t>(c.subseconds);
    m->base_ns = now;
}

uint32_t time_register(int64_t seconds) {
    const int64_t s = seconds % 86400;
    // 45,296 seconds into a day is 12:34:56 and gives 0x123456.
    return (bcd(unsigned(s / 3600)) << 16) | (bcd(unsigned(s / 60 % 60)) << 8) | bcd(unsigned(s % 60));
}

uint32_t date_register(int64_t seconds) {
    const int64_t days = seconds / 86400;
    int64_t y;
    unsigned mo, d;
    civil_from_days(days, &y, &mo, &d);
    // Monday is 1 and Sunday 7; day 0 gives 5 + 1 = 6.
    const unsigned weekday = unsigned((days + 5) % 7) + 1;  // 2000-01-01 was a Saturday (6)
    return (bcd(unsigned(y % 100)) << 16) | (weekday << 13) | (bcd(mo) << 8) | bcd(d);
}

int64_t seconds_of(uint32_t tr, uint32_t dr) {
    const unsigned year = from_bcd((dr >> 16) & 0xFF);
    // The mask drops the weekday bits above the month; the weekday is always derived from the
    // date, so a written one has no effect.
    const unsigned month = from_bcd((dr >> 8) & 0x1F);
    const unsigned day = from_bcd(dr & 0x3F);
    const unsigned hour = from_bcd((tr >> 16) & 0x3F);
    const unsigned minute = from_bcd((tr >> 8) & 0x7F);
    const unsigned second = from_bcd(tr & 0x7F);
    // Month or day 0 is read as 1, so the day calculation gets no zero there.
    return days_from_civil(2000 + year, month ? month : 1, day ? day : 1) * 86400 + hour * 3600 + minute * 60 +
           second;
}

bool unlocked(const RtcModel* m) {
    return m->key_stage == 2;
}

// INIT alone is not enough: the calendar accepts writes only once the mode has been entered,
// kSyncNs after the request.
bool in_init(const RtcModel* m, SimTimeNs now) {
    return m->init && now >= m->init_at + kSyncNs;
}

// The PWR registers are outside this reset, so DBP stays as it was and software can go on
// configuring. The counts of refused writes and shifts stay too.
void reset_backup_domain(RtcModel* m) {
    m->bdcr = 0;
    for(uint32_t& r : m->bkp) r = 0;
    m->tamp_seccfgr = m->tamp_privcfgr = 0;
    m->prer = kPrerReset;
    m->cr = m->privcfgr = m->seccfgr = 0;
    m->key_stage = 0;
    m->init = false;
    m->calendar_set = false;
    m->base_second = 0;
    m->base_ticks = 0;
    m->frozen = false;
    // RSF stays clear until a later write or preset gives it a time.
    m->sync_at = kNever;
}

uint32_t read_rtc(RtcModel* m, uint32_t offset, SimTimeNs now) {
    const RtcModelCalendar c = calendar_at(m, now);
    switch(offset) {
    case CHIP_RTC_TR:
        // After an SSR read this is the time belonging to that sub-second value, however late TR
        // is read.
        return m->frozen ? m->frozen_tr : time_register(c.seconds_since_2000);
    case CHIP_RTC_DR: {
        const uint32_t dr = m->frozen ? m->frozen_dr : date_register(c.seconds_since_2000);
        // Reading DR ends the hold, so the order is SSR, TR, DR. A reader that stops before DR
        // keeps getting the old time from TR.
        m->frozen = false;
        return dr;
    }
    case CHIP_RTC_SSR:
        // Time and date are captured together with the sub-seconds; otherwise a read across
        // midnight could pair 23:59:59 with the next day's date. Another SSR read takes a new
        // capture.
        m->frozen = true;
        m->frozen_tr = time_register(c.seconds_since_2000);
        m->frozen_dr = date_register(c.seconds_since_2000);
        return c.subseconds;
    case CHIP_RTC_ICSR: {
        uint32_t v = 0;
        if(m->init) v |= CHIP_RTC_ICSR_INIT;
        if(in_init(m, now)) v |= CHIP_RTC_ICSR_INITF;
        if(m->calendar_set) v |= CHIP_RTC_ICSR_INITS;
        // RSF also needs a running count, so it reads 0 during initialisation and while LSE is not
        // ready.
        if(!m->init && counting(m, now) && m->sync_at != kNever && now >= m->sync_at) v |= CHIP_RTC_ICSR_RSF;
        return v;
    }
    case CHIP_RTC_PRER:
        return m->prer;
    case CHIP_RTC_CR:
        return m->cr;
    case CHIP_RTC_PRIVCFGR:
        return m->privcfgr;
    case CHIP_RTC_SECCFGR:
        return m->seccfgr;
    default:
        return 0;
    }
}

void write_rtc(RtcModel* m, uint32_t offset, uint32_t value, SimTimeNs now) {
    // Keys are taken before the DBP test, so the unlock sequence works with DBP clear.
    if(offset == CHIP_RTC_WPR) {
        const uint32_t key = value & 0xFF;
        // 0xCA then 0x53 unlocks. Anything else locks again, including either key written while
        // already unlocked.
        m->key_stage = key == 0xCA ? 1 : (key == 0x53 && m->key_stage == 1 ? 2 : 0);
        return;
    }
    if(!(m->dbpr & CHIP_PWR_DBPR_DBP)) {
        m->refused++;
        return;
    }
    // Clearing RSF needs no key; everything else does.
    if(!unlocked(m)) {
        if(offset == CHIP_RTC_ICSR && !(value & CHIP_RTC_ICSR_RSF) && !m->init) {
            m->sync_at = now + kSyncNs;
            // A locked write that clears RSF and also asks for INIT does the first, but is still
            // counted as refused for the second.
            if((value & CHIP_RTC_ICSR_INIT) == 0) return;
        }
        m->refused++;
        return;
    }
    switch(offset) {
    case CHIP_RTC_ICSR:
        if((value & CHIP_RTC_ICSR_INIT) && !m->init) {
            // Must come before init is set: counting() is false during initialisation, and the
            // time since the old base would be lost.
            rebase(m, now);
            m->init = true;
            m->init_at = now;
            m->base_ticks = 0;  // the prescalers restart
        } else if(!(value & CHIP_RTC_ICSR_INIT) && m->init) {
            m->init = false;
            // Time spent in initialisation is not counted; the calendar runs on from base_second
            // as this write leaves it.
            m->base_ns = now;
            m->base_ticks = 0;
            m->sync_at = now + kSyncNs;
        }
        // RSF is cleared by writing 0 to it.
        if(!(value & CHIP_RTC_ICSR_RSF) && !m->init) m->sync_at = now + kSyncNs;
        return;
    case CHIP_RTC_TR:
    case CHIP_RTC_DR:
    case CHIP_RTC_PRER:
        if(!in_init(m, now)) {
            m->refused++;
            return;
        }
        if(offset == CHIP_RTC_PRER) {
            m->prer = value & 0x007F7FFF;
            return;
        }
        {
            // The half not being written is taken from base_second, so TR and DR can come in
            // either order and the second write keeps what the first one set.
            const uint32_t tr = offset == CHIP_RTC_TR ? value : time_register(m->base_second);
            const uint32_t dr = offset == CHIP_RTC_DR ? value : date_register(m->base_second);
            m->base_second = seconds_of(tr, dr);
            m->calendar_set = true;
        }
        return;
    case CHIP_RTC_CR:
        m->cr = value;
        return;
    case CHIP_RTC_PRIVCFGR:
        m->privcfgr = value;
        return;
    case CHIP_RTC_SECCFGR:
        m->seccfgr = value;
        return;
    case CHIP_RTC_SHIFTR:
        if(m->init) {
            m->refused++;
            return;
        }
        // Brings the base up to now first, so the shift applies to the present reading.
        rebase(m, now);
        if(value & CHIP_RTC_SHIFTR_ADD1S) m->base_second++;
        // ADD1S with 100 at a prescaler of 255 moves the clock forward by 1 - 100/256 s, about
        // 0.61 s. From 10 ticks the base becomes -90, which calendar_at() shows as 345.
        m->base_ticks -= value & 0x7FFF;
        m->sync_at = now + kSyncNs;
        m->shifts++;
        m->last_shift = value;
        return;
    default:
        return;
    }
}

}  // namespace

RtcModel* rtc_model_alloc(const RtcModelConfig& config) {
    auto* m = new RtcModel;
    m->config = config;
    m->sync_at = kNever;
    if(config.domain_running) {
        m->bdcr = CHIP_RCC_BDCR_LSEON | CHIP_RCC_BDCR_RTCSEL_LSE | CHIP_RCC_BDCR_RTCEN;
        // Changes the model's own copy. With lse_on_at at 0 the oscillator counts as ready from
        // time 0, and the calendar runs from 2000-01-01 00:00:00.
        m->config.lse_startup_ns = 0;
        m->sync_at = kSyncNs;
    }
    return m;
}

void rtc_model_free(RtcModel* model) {
    delete model;
}

uint32_t rtc_model_read(RtcModel* m, ChipRtcBlock block, uint32_t offset, SimTimeNs now) {
    switch(block) {
    case ChipRtcBlockRtc:
        return read_rtc(m, offset, now);
    case ChipRtcBlockTamp:
        if(offset >= CHIP_TAMP_BKP0R && offset < CHIP_TAMP_BKP0R + 4 * kBackupRegisters) {
            // Registers are four bytes apart: offset 8 from BKP0R is index 2. Reading needs no
            // DBP.
            return m->bkp[(offset - CHIP_TAMP_BKP0R) / 4];
        }
        if(offset == CHIP_TAMP_SECCFGR) return m->tamp_seccfgr;
        if(offset == CHIP_TAMP_PRIVCFGR) return m->tamp_privcfgr;
        return 0;
    case ChipRtcBlockRcc:
        // LSERDY is worked out from the time at each read and is not stored by a write.
        if(offset == CHIP_RCC_BDCR) return m->bdcr | (lse_ready(m, now) ? CHIP_RCC_BDCR_LSERDY : 0);
        return 0;
    case ChipRtcBlockPwr:
        if(offset == CHIP_PWR_BDCR1) return m->pwr_bdcr1;
        return offset == CHIP_PWR_DBPR ? m->dbpr : 0;
    }
    return 0;
}

void rtc_model_write(RtcModel* m, ChipRtcBlock block, uint32_t offset, uint32_t value, SimTimeNs now) {
    switch(block) {
    case ChipRtcBlockRtc:
        write_rtc(m, offset, value, now);
        return;
    case ChipRtcBlockTamp:
        // Backup registers need DBP but not the RTC's key sequence.
        if(!(m->dbpr & CHIP_PWR_DBPR_DBP)) {
            m->refused++;
            return;
        }
        if(offset >= CHIP_TAMP_BKP0R && offset < CHIP_TAMP_BKP0R + 4 * kBackupRegisters) {
            m->bkp[(offset - CHIP_TAMP_BKP0R) / 4] = value;
        } else if(offset == CHIP_TAMP_SECCFGR) {
            m->tamp_seccfgr = value;
        } else if(offset == CHIP_TAMP_PRIVCFGR) {
            m->tamp_privcfgr = value;
        }
        return;
    case ChipRtcBlockRcc:
        if(offset == CHIP_RCC_BDCR) {
            if(!(m->dbpr & CHIP_PWR_DBPR_DBP)) {
                m->refused++;
                return;
            }
            if(value & CHIP_RCC_BDCR_BDRST) {
                reset_backup_domain(m);
                // The other bits of this write are dropped. BDRST then reads as set until the next
                // BDCR write that does not request a reset.
                m->bdcr = CHIP_RCC_BDCR_BDRST;
                return;
            }
            // The time counted so far is settled under the old clock settings before they change.
            rebase(m, now);
            // Writing LSEON again while it is set does not restart the start-up time.
            if((value & CHIP_RCC_BDCR_LSEON) && !(m->bdcr & CHIP_RCC_BDCR_LSEON)) m->lse_on_at = now;
            // The clock selection is taken once; only a backup-domain reset frees it.
            uint32_t sel = m->bdcr & CHIP_RCC_BDCR_RTCSEL_MASK;
            if(sel == 0) sel = value & CHIP_RCC_BDCR_RTCSEL_MASK;
            m->bdcr = (value & ~(CHIP_RCC_BDCR_RTCSEL_MASK | CHIP_RCC_BDCR_LSERDY | CHIP_RCC_BDCR_BDRST)) | sel;
            m->base_ns = now;
            // Starts the RSF wait when this write finds or leaves the calendar counting with no
            // synchronisation time set yet.
            if(counting(m, now) && m->sync_at == kNever) m->sync_at = now + kSyncNs;
        }
        return;
    case ChipRtcBlockPwr:
        if(offset == CHIP_PWR_DBPR) m->dbpr = value;
        if(offset == CHIP_PWR_BDCR1) m->pwr_bdcr1 = value;
        return;
    }
}

SimTimeNs rtc_model_unchanged_for_ns(RtcModel* m, ChipRtcBlock block, uint32_t offset, SimTimeNs now) {
    if(block == ChipRtcBlockRcc && offset == CHIP_RCC_BDCR) {
        // Without a running or working oscillator, waiting does not change LSERDY. Elsewhere 0
        // means that no unchanged time is promised.
        if(!(m->bdcr & CHIP_RCC_BDCR_LSEON) || m->config.lse_dead) return kNever;
        const SimTimeNs ready = m->lse_on_at + m->config.lse_startup_ns;
        return now < ready ? ready - now : 0;
    }
    if(block == ChipRtcBlockRtc && offset == CHIP_RTC_ICSR) {
        // With INIT set at 1,000,000 ns, a query at 1,020,000 ns returns 41,036, the time left
        // until INITF.
        if(m->init) return now < m->init_at + kSyncNs ? m->init_at + kSyncNs - now : 0;
        if(!counting(m, now)) {
            if(m->config.lse_dead || !(m->bdcr & CHIP_RCC_BDCR_LSEON)) return kNever;
            // RSF cannot appear before LSE is ready, so this start-up is the first thing worth
            // waiting for.
            const SimTimeNs ready = m->lse_on_at + m->config.lse_startup_ns;
            return now < ready ? ready - now : 0;
        }
        if(m->sync_at == kNever) return kNever;
        return now < m->sync_at ? m->sync_at - now : 0;
    }
    return 0;
}

RtcModelCalendar rtc_model_calendar(RtcModel* model, SimTimeNs now) {
    return calendar_at(model, now);
}

// Presets the clock directly: it needs neither DBP nor keys, replaces the clock selection even if
// one was taken, and ends an initialisation in progress.
void rtc_model_set_calendar(RtcModel* m, RtcModelCalendar calendar, SimTimeNs now) {
    m->bdcr = (m->bdcr & ~CHIP_RCC_BDCR_RTCSEL_MASK) | CHIP_RCC_BDCR_LSEON | CHIP_RCC_BDCR_RTCSEL_LSE |
              CHIP_RCC_BDCR_RTCEN;
    m->lse_on_at = 0;
    // With lse_on_at at 0, cutting the start-up time to now makes the start-up over at this very
    // moment; a shorter one is left alone.
    if(m->config.lse_startup_ns > now) m->config.lse_startup_ns = now;  // already running
    m->init = false;
    m->calendar_set = true;
    m->base_second = calendar.seconds_since_2000;
    // Sub-seconds above the prescaler are accepted and give negative ticks, as after a shift.
    m->base_ticks = static_cast<int64_t>(sync_div(m)) - static_cast<int64_t>(calendar.subseconds);
    m->base_ns = now;
    // RSF can be read as set at once, without the usual two clock periods.
    m->sync_at = now;
    m->frozen = false;
}

uint32_t rtc_model_refused_writes(const RtcModel* model) {
    return model->refused;
}

uint32_t rtc_model_shift_count(const RtcModel* model) {
    return model->shifts;
}

uint32_t rtc_model_last_shift(const RtcModel* model) {
    return model->last_shift;
}
