// The RTC driver on the RTC model: bring-up on a blank backup domain, set and
// read back, the sub-second shift, the read during a shift that took time
// away (across a day, a month and a year), and a clock that never
// synchronises.
#include "yora_hal_rtc.h"

#include <gtest/gtest.h>

#include "chip_rtc.h"
#include "chip_rtc_host.h"
#include "datetime.h"
#include "kernel.h"
#include "device_run.h"
#include "rtc_model.h"
#include "sim_device.h"
#include "yora_hal_bus.h"

namespace {

constexpr int64_t kUnixAt2000 = 946684800;

int64_t seconds_since_2000(uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t s) {
    const DateTime dt = {y, mo, d, 0, h, mi, s};
    return datetime_datetime_to_timestamp(&dt) - kUnixAt2000;
}

class YoraHalRtcTest : public ::testing::Test {
protected:
    void SetUp() override { attach(RtcModelConfig{}); }
    void TearDown() override {
        chip_rtc_host_attach(nullptr);
        rtc_model_free(model);
    }
    void attach(const RtcModelConfig& config) {
        if(model) {
            chip_rtc_host_attach(nullptr);
            rtc_model_free(model);
        }
        model = rtc_model_alloc(config);
        chip_rtc_host_attach(model);
    }
    DeviceRun run(const std::function<void()>& body) {
        const DeviceRun r = device_run(body);
        EXPECT_EQ(r.end, SimKernelEndHalted) << r.crash();
        return r;
    }
    RtcModel* model = nullptr;
};

void expect_date(const DateTime& got, const DateTime& want, const char* what) {
    EXPECT_EQ(got.year, want.year) << what;
    EXPECT_EQ(got.month, want.month) << what;
    EXPECT_EQ(got.dayofmonth, want.dayofmonth) << what;
    EXPECT_EQ(got.hour, want.hour) << what;
    EXPECT_EQ(got.minute, want.minute) << what;
    EXPECT_EQ(got.second, want.second) << what;
    if(want.dayofweek) EXPECT_EQ(got.dayofweek, want.dayofweek) << what;
}

// A chip whose RTC never ran: the backup domain is reset once, LSE selected,
// the clock starts at the first date and the mark is left; a second boot keeps
// the running calendar.
TEST_F(YoraHalRtcTest, FirstBootStartsTheClockAndLaterBootsKeepIt) {
    DateTimeMs first{}, later{};
    const DeviceRun r = run([&] {
        yora_hal_rtc_init_early();
        yora_hal_rtc_init();
        first = yora_hal_rtc_get_datetime();
        yora_delay_ms(2500);
        yora_hal_bus_init_early();  // the next boot's start-up, up to the RTC
        yora_hal_rtc_init_early();
        yora_hal_rtc_init();
        later = yora_hal_rtc_get_datetime();
    });
    EXPECT_TRUE(device_log_has(device_log_lines(r.log), "I [YoraHalRtc] Init OK"));
    expect_date(first.dt, {2026, 1, 1, 4, 0, 0, 0}, "first boot");
    EXPECT_LT(first.millis, 10);
    // Initialisation mode restarts the prescalers: the half second is dropped.
    expect_date(later.dt, {2026, 1, 1, 4, 0, 0, 2}, "after 2.5 s and a second boot");
    EXPECT_LT(later.millis, 10);
    EXPECT_EQ(chip_rtc_read(ChipRtcBlockTamp, CHIP_TAMP_BKP0R), 4337u);
    EXPECT_EQ(chip_rtc_read(ChipRtcBlockRcc, CHIP_RCC_BDCR) & CHIP_RCC_BDCR_RTCSEL_MASK, CHIP_RCC_BDCR_RTCSEL_LSE);
    EXPECT_EQ(chip_rtc_read(ChipRtcBlockRtc, CHIP_RTC_PRER), CHIP_RTC_PRER_VALUE(127, 255));
    EXPECT_EQ(rtc_model_refused_writes(model), 0u);
}

int64_t ms_of(const DateTimeMs& t) {
    return datetime_datetime_to_timestamp(&t.dt) * 1000 + t.millis;
}

// What is set reads back, to the 1/256 s the clock resolves, with the
// weekday, and keeps counting; the timestamp is the same moment.
TEST_F(YoraHalRtcTest, SetAndReadBackOverDates) {
    struct Case {
        DateTimeMs set;
        uint32_t timestamp;
    } cases[] = {
        {{{2000, 1, 1, 6, 0, 0, 0}, 0}, 946684800},
        {{{2024, 2, 29, 4, 23, 59, 59}, 990}, 1709251199},
        {{{2026, 12, 31, 4, 12, 34, 56}, 500}, 1798720496},
        {{{2099, 12, 31, 4, 23, 59, 58}, 250}, 4102444798},
        {{{2038, 1, 19, 2, 3, 14, 8}, 1}, 2147483648},
        {{{2031, 7, 9, 0, 8, 0, 0}, 999}, 1941350400},  // weekday left to the driver,
    };
    for(const Case& c : cases) {
        DateTimeMs got{}, after{};
        uint32_t stamp = 0;
        run([&] {
            yora_hal_rtc_init_early();
            yora_hal_rtc_init();
            yora_hal_rtc_set_datetime(&c.set);
            got = yora_hal_rtc_get_datetime();
            stamp = yora_hal_rtc_get_timestamp();
            yora_delay_ms(1000);
            after = yora_hal_rtc_get_datetime();
        });
        EXPECT_NEAR(double(ms_of(got)), double(ms_of(c.set)), 5) << c.timestamp;
        EXPECT_NEAR(double(ms_of(after)), double(ms_of(c.set) + 1000), 5) << c.timestamp;
        const DateTime want = datetime_timestamp_to_datetime((ms_of(got) + 2) / 1000);
        EXPECT_EQ(got.dt.dayofweek, want.dayofweek) << c.timestamp;
        EXPECT_NEAR(double(stamp), double(c.timestamp), 1) << c.timestamp;
    }
    EXPECT_EQ(rtc_model_refused_writes(model), 0u);
}

// 12:34:56.500: the calendar takes 12:34:56 and the phase moves by one second
// forward less 127 sub-second steps; the key is put back afterwards.
TEST_F(YoraHalRtcTest, SettingHalfASecondShiftsThePhase) {
    run([&] {
        yora_hal_rtc_init_early();
        yora_hal_rtc_init();
        const DateTimeMs t = {{2026, 5, 4, 1, 12, 34, 56}, 500};
        yora_hal_rtc_set_datetime(&t);
    });
    EXPECT_EQ(rtc_model_last_shift(model), CHIP_RTC_SHIFTR_ADD1S | 127u);
    const RtcModelCalendar c = rtc_model_calendar(model, sim_time_now_ns());
    EXPECT_EQ(c.seconds_since_2000, seconds_since_2000(2026, 5, 4, 12, 34, 57));
    EXPECT_GT(c.subseconds, 255u);  // the shift is still being taken in
    const uint32_t refused = rtc_model_refused_writes(model);
    chip_rtc_write(ChipRtcBlockRtc, CHIP_RTC_SHIFTR, CHIP_RTC_SHIFTR_ADD1S);
    EXPECT_EQ(rtc_model_refused_writes(model), refused + 1) << "write protection left off";
}

// A sub-second counter above the prescaler means the calendar still shows
// the next second: the read steps back one second, through midnight, the
// end of a month (leap or not) and New Year alike.
TEST_F(YoraHalRtcTest, ShiftInProgressReadsOneSecondEarlier) {
    struct Case {
        int64_t shown;
        DateTime want;
    } cases[] = {
        {seconds_since_2000(2026, 6, 15, 12, 0, 0), {2026, 6, 15, 1, 11, 59, 59}},
        {seconds_since_2000(2026, 6, 16, 0, 0, 0), {2026, 6, 15, 1, 23, 59, 59}},
        {seconds_since_2000(2024, 3, 1, 0, 0, 0), {2024, 2, 29, 4, 23, 59, 59}},
        {seconds_since_2000(2026, 3, 1, 0, 0, 0), {2026, 2, 28, 6, 23, 59, 59}},
        {seconds_since_2000(2027, 1, 1, 0, 0, 0), {2026, 12, 31, 4, 23, 59, 59}},
    };
    for(const Case& c : cases) {
        DateTimeMs got{};
        run([&] {
            rtc_model_set_calendar(model, {c.shown, 300}, sim_time_now_ns());
            got = yora_hal_rtc_get_datetime();
        });
        expect_date(got.dt, c.want, "shift in progress");
        // Sub-second 300 mod 256 = 44: (255 - 44) * 1000 / 256.
        EXPECT_EQ(got.millis, 824) << c.shown;
    }
}

TEST_F(YoraHalRtcTest, ClockThatNeverSynchronisesIsFatal) {
    RtcModelConfig dead;
    dead.lse_dead = true;
    attach(dead);
    DeviceRunOptions o;
    o.expect = SimKernelEndRestarted;
    const DeviceRun r = device_run(
        [&] {
            rtc_model_set_calendar(model, {0, 255}, sim_time_now_ns());
            (void)yora_hal_rtc_get_datetime();
        },
        o);
    EXPECT_EQ(r.crash(), "[CRASH][Tester] RTC sync timeout: RS flag not set in time");
}

}  // namespace
