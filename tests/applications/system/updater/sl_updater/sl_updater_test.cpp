// The bootloader session against the co-processor model on USART2: the whole
// dialogue and upload for both images, the timings on the device clock, and
// every fault of the model with the result and log text it must give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "chip_usart_host.h"
#include "coprocessor_bootloader_model.h"
#include "device_run.h"
#include "host_dir_storage.h"
#include "record.h"
#include "sl_updater.h"
#include "storage.h"
#include "usart_model.h"
#include "yora_hal_serial_control.h"

namespace fs = std::filesystem;

namespace {

// Drives sl_updater_run against a co-processor model on a simulated USART2 line and checks status,
// state, log and the bytes the model received. SetUp writes two reproducible pseudo-random images
// to a temporary directory and attaches the line. run() puts a new model on that line, performs
// its attempts in one device run and returns an Outcome. The model stays alive until the next
// run() or TearDown, so its counters and images must be read before then. Timings come from the
// leading numbers of log lines or from the model.
std::vector<uint8_t> image_bytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> b(size);
    for(size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = uint8_t(seed >> 16);
    }
    return b;
}

// Tick of the first log line holding `text` (the line's leading number), or -1.
long tick_of(const std::string& log, const std::string& text, size_t from = 0) {
    // Only the first match at or after `from` counts, so a text that several attempts print gives
    // the time of the earliest one.
    const size_t at = log.find(text, from);
    if(at == std::string::npos) return -1;
    // Searches backwards for the line break before the match. Without one the match is on the
    // first line and the number starts at offset 0; otherwise it starts 2 characters later, past
    // the CR and LF.
    const size_t line = log.rfind("\r\n", at);
    return std::strtol(log.c_str() + (line == std::string::npos ? 0 : line + 2), nullptr, 10);
}

// Arguments of one sl_updater_run call. `stack` picks both the image file and the flag passed with
// it, `install_timeout` is in seconds, and `throttle` is an index into sl_updater_baudrate.
struct Attempt {
    bool stack;
    uint8_t install_timeout;
    uint8_t throttle;
};

// `statuses` and `states` get one entry per attempt, in the order of the attempts; `log` covers
// the whole device run.
struct Outcome {
    std::vector<SlUpdaterStatus> statuses;
    std::vector<Si917BootloaderState> states;
    std::string log;
    SimTimeNs end_ns = 0;
};

class SlUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/sl_updater_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Created once per process and pointed at the current test's directory by the next line,
        // since the directory of the first test does not outlive it.
        static Storage* storage = host_dir_storage_alloc({dir_});
        host_dir_storage_configure(storage, {dir_});
        storage_ = storage;
        line_ = usart_model_alloc(chip_usart_host_port_config(ChipUsart2));
        chip_usart_host_attach(ChipUsart2, line_);
        // Different seeds and lengths keep the two images unequal, so sending the wrong file
        // cannot pass the byte comparison.
        nwp_ = image_bytes(30000, 1);
        m4_ = image_bytes(20000, 2);
        std::ofstream(dir_ + "/nwp.rps", std::ios::binary).write(reinterpret_cast<char*>(nwp_.data()), long(nwp_.size()));
        std::ofstream(dir_ + "/m4.rps", std::ios::binary).write(reinterpret_cast<char*>(m4_.data()), long(m4_.size()));
    }
    void TearDown() override {
        // Teardown runs against the order of construction: the model uses the line, and the port
        // is detached from the line before the line is freed.
        coprocessor_model_free(model_);
        chip_usart_host_attach(ChipUsart2, nullptr);
        usart_model_free(line_);
        fs::remove_all(dir_);
    }
    Outcome run(const CoprocessorConfig& config, const std::vector<Attempt>& attempts,
                YoraLogLevel log_level = YoraLogLevelDebug) {
        // Both models would sit on the same line, so the old one goes first. On the first call of
        // a test the pointer is still null. The new model starts its counters and image list
        // afresh, so they describe this run alone.
        coprocessor_model_free(model_);
        model_ = coprocessor_model_alloc(line_, config);
        Outcome out;
        DeviceRunOptions options;
        options.log_level = log_level;
        const DeviceRun r = device_run(
            [&] {
                if(!yora_record_exists(RECORD_STORAGE)) yora_record_create(RECORD_STORAGE, storage_);
                yora_hal_serial_control_init_early();
                yora_hal_serial_control_init();
                // One updater serves the whole list of attempts, so anything an attempt leaves in
                // it is still there when the next begins.
                SlUpdater* u = sl_updater_alloc();
                for(const Attempt& a : attempts) {
                    out.statuses.push_back(sl_updater_run(u, a.stack ? "/ext/nwp.rps" : "/ext/m4.rps", a.stack,
                                                          a.install_timeout, a.throttle));
                    // Read before the next attempt, which would move the state on.
                    out.states.push_back(sl_updater_get_state(u));
                }
                sl_updater_free(u);
                out.end_ns = sim_time_now_ns();
            },
            options);
        out.log = r.log;
        // Not an ASSERT, because a fatal assertion needs a function returning void.
        EXPECT_EQ(r.end, SimKernelEndHalted) << r.crash();
        return out;
    }
    const std::vector<CoprocessorImage>& images() const { return coprocessor_model_images(model_); }

    std::string dir_;
    Storage* storage_ = nullptr;
    UsartModel* line_ = nullptr;
    CoprocessorModel* model_ = nullptr;
    std::vector<uint8_t> nwp_, m4_;
};

// A 2 s install ends within the 3 s of silence that the updater tolerates, so tests that are not
// about install time do not run into a timeout.
CoprocessorConfig quick_install() {
    CoprocessorConfig c;
    c.install_ms = 2000;
    return c;
}

}  // namespace

TEST_F(SlUpdaterTest, RadioStackThenFirmwareArriveByteForByteAtEachRate) {
    for(uint8_t throttle : {0, 1, 2}) {
        SCOPED_TRACE(int(throttle));
        const Outcome o = run(quick_install(), {{true, 30, throttle}, {false, 15, throttle}});
        ASSERT_EQ(o.statuses, (std::vector<SlUpdaterStatus>{SlUpdaterStatusOk, SlUpdaterStatusOk})) << o.log;
        // Fatal, because the checks below index both images. Their order is the order of the
        // attempts: radio stack first, then firmware.
        ASSERT_EQ(images().size(), 2u);
        EXPECT_TRUE(images()[0].stack);
        EXPECT_TRUE(images()[0].bytes == nwp_);
        EXPECT_FALSE(images()[1].stack);
        EXPECT_TRUE(images()[1].bytes == m4_);
        const uint32_t rate = sl_updater_baudrate[throttle].baudrate;
        EXPECT_NE(o.log.find("BL baud rate set to " + std::to_string(rate)), std::string::npos);
        EXPECT_NE(o.log.find("Baud rate auto set "), std::string::npos);
        // The text searched for above is also the beginning of the failure message, so that match
        // alone would accept a failed measurement. This check rules it out.
        EXPECT_EQ(o.log.find("Baud rate auto set failed"), std::string::npos);
        // Restarted into the bootloader twice and normally after each run.
        EXPECT_EQ(coprocessor_model_bootloader_starts(model_), 2u);
        EXPECT_EQ(coprocessor_model_normal_starts(model_), 2u);
    }
    // The reset pulse and the boot-select hold on the device clock.
    EXPECT_GE(coprocessor_model_last_reset_low_ns(model_), 20'000'000u);
    // Read after the loop, so both bounds apply to the model of the last rate. The pulse may
    // exceed 20 ms by less than 2 ms.
    EXPECT_LT(coprocessor_model_last_reset_low_ns(model_), 22'000'000u);
}

// With the log quiet nothing else gives the choice byte time to leave the
// line before the rate switch disables the port.
TEST_F(SlUpdaterTest, TheRateChoiceSurvivesTheSwitchWithTheLogQuiet) {
    const Outcome o = run(quick_install(), {{false, 15, 0}}, YoraLogLevelError);
    EXPECT_EQ(o.statuses[0], SlUpdaterStatusOk) << o.log;
}

TEST_F(SlUpdaterTest, BootSelectIsHeld150msPastTheReset) {
    const Outcome o = run(quick_install(), {{false, 15, 0}});
    ASSERT_EQ(o.statuses[0], SlUpdaterStatusOk) << o.log;
    // The hold may not fall short of 150 ms; the upper bound allows less than 2 ms on top.
    EXPECT_GE(coprocessor_model_last_swo_hold_ns(model_), 150'000'000u);
    EXPECT_LT(coprocessor_model_last_swo_hold_ns(model_), 152'000'000u);
}

TEST_F(SlUpdaterTest, FaultsOfTheCoprocessorGiveTheirResultAndText) {
    struct Case {
        const char* what;
        CoprocessorConfig config;
        Attempt attempt;
        SlUpdaterStatus status;
        const char* log;  // must be in the log
        bool image_must_match;
    };
    // Applies one change to a copy of quick_install(), so a case keeps the 2 s install unless it
    // sets install_ms itself. The generic parameter is needed because each lambda has its own
    // type.
    auto with = [](auto change) {
        CoprocessorConfig c = quick_install();
        change(c);
        return c;
    };
    // Several cases come in pairs around a limit. Prompt delays of 2500 and 3500 ms lie on either
    // side of the 3 s watchdog. The 230400 baud limit fails at throttle 0 and passes at throttle
    // 2. A 20 s install outlasts 3 s of silence plus a 15 s timeout (18 s), but fits into 3 s plus
    // 30 s (33 s).
    const Case cases[] = {
        {"silence", with([](auto& c) { c.faults.silent = true; }), {true, 30, 0}, SlUpdaterStatusFailure,
         "Watchdog expired", false},
        {"garbage before each prompt", with([](auto& c) { c.faults.garbage = true; }), {true, 30, 0},
         SlUpdaterStatusOk, "Install success", true},
        {"prompts split over reads", with([](auto& c) { c.faults.split_prompts = true; }), {false, 15, 0},
         SlUpdaterStatusOk, "Install success", true},
        {"two prompts in one read", with([](auto& c) { c.faults.joined_prompts = true; }), {false, 15, 0},
         SlUpdaterStatusOk, "Install success", true},
        {"a late prompt within the watchdog", with([](auto& c) { c.faults.prompt_delay_ms = 2500; }),
         {true, 30, 0}, SlUpdaterStatusOk, "Install success", true},
        {"a prompt later than the watchdog", with([](auto& c) { c.faults.prompt_delay_ms = 3500; }),
         {true, 30, 0}, SlUpdaterStatusFailure, "Watchdog expired", false},
        {"flipped bytes on the line (NAK receiver)", with([](auto& c) { c.faults.flip_every = 10007; }),
         {false, 15, 0}, SlUpdaterStatusOk, "NAK received", true},
        {"flipped bytes on the line (repeat-ACK receiver)", with([](auto& c) {
             c.faults.flip_every = 10007;
             // Same fault as the case before, but this receiver does not send a NAK, so the log
             // must show the sender recovering through the repeated ACK instead.
             c.nak_on_bad_packet = false;
         }), {false, 15, 0}, SlUpdaterStatusOk, "Repeated ACK", true},
        {"dropped bytes on the line", with([](auto& c) { c.faults.drop_every = 12007; }), {false, 15, 0},
         SlUpdaterStatusOk, "Install success", true},
        {"a verdict right behind the last ACK", with([](auto& c) { c.install_ms = 0; }), {false, 15, 0},
         SlUpdaterStatusOk, "Install success", true},
        {"a failed install", with([](auto& c) { c.faults.install_fails = true; }), {false, 15, 0},
         SlUpdaterStatusFailure, "Install failed", false},
        {"a rate it cannot read", with([](auto& c) { c.faults.max_readable_baud = 230400; }), {false, 15, 0},
         SlUpdaterStatusFailure, "Deadline of state 8 expired", false},
        {"the same at a rate it reads", with([](auto& c) { c.faults.max_readable_baud = 230400; }),
         {false, 15, 2}, SlUpdaterStatusOk, "Install success", true},
        {"no answer at the new rate", with([](auto& c) { c.faults.ignores_rate_change = true; }), {false, 15, 0},
         SlUpdaterStatusFailure, "Baud rate auto set failed", false},
        {"an install that keeps printing", with([](auto& c) {
             c.faults.chatty_install = true;
             // The printing keeps the line from falling silent, so the expected end of this 600 s
             // install is the deadline of the state and not the watchdog.
             c.install_ms = 600'000;
         }), {false, 15, 0}, SlUpdaterStatusFailure, "Deadline of state 9 expired", false},
        {"a 20 s firmware install against its 15 s", with([](auto& c) { c.install_ms = 20000; }), {false, 15, 0},
         SlUpdaterStatusFailure, "Setting install timeout to 15 seconds", false},
        {"a 20 s radio-stack install against its 30 s", with([](auto& c) { c.install_ms = 20000; }),
         {true, 30, 0}, SlUpdaterStatusOk, "Setting install timeout to 30 seconds", true},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run(c.config, {c.attempt});
        EXPECT_EQ(o.statuses[0], c.status) << o.log;
        EXPECT_NE(o.log.find(c.log), std::string::npos) << o.log;
        if(c.image_must_match) {
            // Fatal, because the image is indexed below. Exactly one is expected even where
            // packets had to be repeated.
            ASSERT_EQ(images().size(), 1u);
            EXPECT_TRUE(images()[0].bytes == (c.attempt.stack ? nwp_ : m4_));
            EXPECT_TRUE(images()[0].reported_success);
        }
        // A wrong image is never reported installed.
        for(const CoprocessorImage& image : images()) {
            // Also covers the cases that expect a failure, where the model may hold an incomplete
            // image or none. Such an image may differ from the file as long as it was not reported
            // as a success.
            if(image.reported_success) EXPECT_TRUE(image.bytes == (image.stack ? nwp_ : m4_));
        }
        // Checked for the failing cases as well: a fault on the line is no excuse for exceeding a
        // limit of the model.
        EXPECT_EQ(coprocessor_model_limit_violations(model_), 0u);
    }
}

TEST_F(SlUpdaterTest, TimingsOnTheDeviceClock) {
    // Silence: the watchdog ends the attempt 3 s after the last word (the
    // reset took 170 ms before it).
    CoprocessorConfig silent = quick_install();
    silent.faults.silent = true;
    const Outcome s = run(silent, {{true, 30, 0}});
    const long watchdog = tick_of(s.log, "Watchdog expired");
    // The 20 ms reset pulse and the 150 ms boot-select hold make up the 170 ms, so 170 + 3000 =
    // 3170 is the earliest tick; 30 ticks are left for the rest.
    EXPECT_GE(watchdog, 3170);
    EXPECT_LE(watchdog, 3200);

    // A 20 s firmware install: 3 s of silence, then the 15 s install timeout.
    CoprocessorConfig slow = quick_install();
    // The install must outlast both waits, 3 + 15 = 18 s, or its verdict would arrive before the
    // second expiry.
    slow.install_ms = 20000;
    const Outcome f = run(slow, {{false, 15, 0}});
    const long upload_done = tick_of(f.log, "Kermit upload complete");
    const long switched = tick_of(f.log, "Setting install timeout to 15 seconds");
    const long expired = tick_of(f.log, "Watchdog expired");
    // Differences between log lines do not depend on how long the upload took. With the upload
    // done at tick 9000, the switch is due at 12000 and the expiry at 27000, each within 5 ticks.
    EXPECT_NEAR(switched - upload_done, 3000, 5);
    EXPECT_NEAR(expired - switched, 15000, 5);

    // The image key goes out at least 10 ms after its prompt arrived; no
    // rate measurement outlasts the watchdog.
    CoprocessorConfig mute = quick_install();
    mute.faults.ignores_rate_change = true;
    const Outcome m = run(mute, {{false, 15, 0}});
    const long requested = tick_of(m.log, "Reference baud set");
    const long gave_up = tick_of(m.log, "Baud rate auto set failed");
    // The limit is the 3000 ms watchdog plus 5 ticks of tolerance.
    EXPECT_LE(gave_up - requested, 3005);
    const Outcome ok = run(quick_install(), {{false, 15, 0}});
    EXPECT_GE(tick_of(ok.log, "Image type set to: 4") - tick_of(ok.log, "BL baud rate set to"), 10);
}

TEST_F(SlUpdaterTest, EachAttemptStartsCleanAndAMissingFileIsNotRetried) {
    CoprocessorConfig c = quick_install();
    c.faults.install_fails = true;
    // The failed install leaves text behind; the next attempt must not match on it.
    const Outcome o = run(c, {{false, 15, 0}, {false, 15, 1}});
    EXPECT_EQ(o.statuses, (std::vector<SlUpdaterStatus>{SlUpdaterStatusFailure, SlUpdaterStatusFailure}));
    // Two failure statuses alone do not tell where the second attempt ended; the state shows that
    // it failed at the install.
    EXPECT_EQ(o.states[1], Si917BootloaderStateInstallFail);
    // Removed on the host between two runs, so the next run finds no firmware file under /ext.
    fs::remove(dir_ + "/m4.rps");
    const Outcome missing = run(quick_install(), {{false, 15, 0}});
    EXPECT_EQ(missing.statuses[0], SlUpdaterStatusFileNotFound);
    EXPECT_NE(missing.log.find("Failed to open firmware file"), std::string::npos);
    // The count belongs to the new model of this run. Zero means that the missing file was noticed
    // before the co-processor was restarted into its bootloader.
    EXPECT_EQ(coprocessor_model_bootloader_starts(model_), 0u);
}
