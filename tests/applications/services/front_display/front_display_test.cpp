// The front display service on the LED chain model: start-up, frames drawn
// through the whole path, brightness and blanking ramps on the device clock,
// and the power line and battery events.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "chip_front_display_host.h"
#include "chip_gpio_host.h"
#include "chip_led_scan.h"
#include "chip_nvic.h"
#include "chip_octospi.h"
#include "chip_rcc_host.h"
#include "device_run.h"
#include "front_display.h"
#include "front_display_driver.h"
#include "front_display_power_link.h"
#include "kernel.h"
#include "pubsub.h"
#include "record.h"
#include "thread.h"
#include "yora_hal_bus.h"
#include "yora_hal_dma.h"

// A stand-in power service: its events and its battery flag.
struct Power {
    YoraPubSub* pubsub;
    bool battery_ready;
};
YoraPubSub* power_get_pubsub(Power* power) { return power->pubsub; }
bool power_is_battery_ready(Power* power) { return power->battery_ready; }

namespace {

constexpr int kW = 72, kH = 16;
using Frame = std::vector<uint8_t>;

struct Fixture {
    LedChainModel* chain;
    Power power;
    FrontDisplaySrv* srv = nullptr;
    std::vector<std::string>* log;

    // The brightness the chain shows, read back from a full-white pixel.
    int shown_brightness(int x = 0, int y = 0) const {
        const uint16_t grey = led_chain_model_grey(chain)[3 * (x + kW * y)];
        return int((grey * 100 + 32767) / 65535);
    }
    void line(bool high) { chip_gpio_host_set_input(ChipGpioPortB, 12, high); }
    void publish(uint8_t type) { yora_pubsub_publish(power.pubsub, &type); }
    bool scan_lit() const {
        const volatile uint8_t* t = chip_front_display_host_scan_table();
        return t && t[0] == 0x11 && t[23] == 0x01;
    }
};

void chain_power(void* context, ChipGpioDrive drive) {
    led_chain_model_set_power(static_cast<LedChainModel*>(context), drive != ChipGpioDrive::Low);
}

// Wires the chain, creates the stand-in "power" record and starts the
// service; `body` runs once the record "front_display" exists (or, with
// `wait_record` false, right after the start).
DeviceRun with_service(bool battery_ready, const std::function<void(Fixture&)>& body, bool wait_record = true) {
    LedChainModel* chain = led_chain_model_alloc();
    DeviceRun run = device_run([&] {
        chip_gpio_host_reset();
        chip_front_display_host_reset();
        chip_front_display_host_attach(chain);
        chip_gpio_host_listen(ChipGpioPortB, 12, chain_power, chain);
        Fixture f{chain, {yora_pubsub_alloc(), battery_ready}};
        yora_record_create(RECORD_POWER, &f.power);
        YoraThread* thread = yora_thread_alloc_ex("FrontDisplaySrv", 4096, front_display_srv, nullptr);
        yora_thread_set_appid(thread, "front_display");
        yora_thread_start(thread);
        if(wait_record) f.srv = static_cast<FrontDisplaySrv*>(yora_record_open(RECORD_FRONT_DISPLAY));
        body(f);
        chip_front_display_host_reset();
    });
    led_chain_model_free(chain);
    return run;
}

Frame filled(uint8_t v) { return Frame(kW * kH * 3, v); }
Frame pixel(int x, int y) {
    Frame f = filled(0);
    for(int b = 0; b < 3; b++) f[3 * (x + kW * y) + b] = 255;
    return f;
}
Frame gradient() {
    Frame f(kW * kH * 3);
    for(size_t i = 0; i < f.size(); i++) f[i] = static_cast<uint8_t>(i * 37 + i / 216);
    return f;
}

size_t wrong_pixels(const Fixture& f, const Frame& frame, uint8_t brightness) {
    uint16_t lut[256];
    front_display_gamma_lut_generate(lut, brightness, FRONT_DISPLAY_GAMMA);
    const auto grey = led_chain_model_grey(f.chain);
    size_t wrong = 0;
    for(size_t i = 0; i < grey.size(); i++) wrong += grey[i] != lut[frame[i]];
    return wrong;
}

// Samples the shown brightness every millisecond until it has not changed
// for 100 ms; the distinct values in order.
std::vector<int> ramp(Fixture& f, SimTimeNs* last_change = nullptr) {
    std::vector<int> seen;
    int quiet = 0;
    while(quiet < 100) {
        yora_delay_ms(1);
        const int b = f.shown_brightness();
        if(seen.empty() || seen.back() != b) {
            seen.push_back(b);
            quiet = 0;
            if(last_change) *last_change = sim_time_now_ns();
        } else {
            quiet++;
        }
    }
    return seen;
}

// The GPDMA1 channels the board has handed out now, highest first.
std::vector<uint32_t> channels_taken() {
    std::vector<uint32_t> taken;
    for(uint32_t c = 12; c-- > 0;) {
        if(yora_hal_dma_gpdma_channel_is_allocated(c)) taken.push_back(c);
    }
    return taken;
}

}  // namespace

TEST(FrontDisplay, StartsWithTenEmptyFramesThenShowsEveryDrawnFrame) {
    DeviceRun run = with_service(true, [](Fixture& f) {
        EXPECT_EQ(front_display_driver_refresh_count(), 10u) << "ten start-up transfers by the record";
        EXPECT_FALSE(f.scan_lit()) << "rows stay off through the start-up frames";
        const LedChainModelState& chain = led_chain_model_state(f.chain);
        EXPECT_TRUE(chain.outputs_enabled);
        EXPECT_EQ(chain.vsyncs, 9u) << "one per synchronised start-up upload";
        const struct {
            const char* name;
            Frame frame;
        } frames[] = {
            {"white", filled(255)}, {"top left", pixel(0, 0)},   {"top right", pixel(71, 0)},
            {"bottom left", pixel(0, 15)}, {"bottom right", pixel(71, 15)}, {"gradient", gradient()},
            {"black", filled(0)},
        };
        for(const auto& c : frames) {
            front_display_draw(f.srv, c.frame.data());
            yora_delay_ms(10);  // one scan cycle and one upload
            EXPECT_EQ(wrong_pixels(f, c.frame, 100), 0u) << c.name;
        }
        EXPECT_TRUE(f.scan_lit()) << "the first real frame lights the rows";
        EXPECT_EQ(chain.vsyncs, 10u);
    });
    EXPECT_TRUE(device_log_has(device_log_lines(run.log), "Front Display Service started")) << run.log;
    EXPECT_FALSE(device_log_has(device_log_lines(run.log), "did not end")) << run.log;
}

TEST(FrontDisplay, BrightnessIsClampedAndRampsEndOnTheirTarget) {
    with_service(true, [](Fixture& f) {
        const Frame white = filled(255);
        front_display_draw(f.srv, white.data());
        front_display_set_brightness(f.srv, {50});
        yora_delay_ms(10);
        EXPECT_EQ(wrong_pixels(f, white, 50), 0u);

        // Blanking from 50 in steps of 4, then unblanking back to exactly 50.
        front_display_set_blanked(f.srv, true);
        std::vector<int> down = ramp(f);
        std::vector<int> expect_down;
        for(int b = 46; b > 0; b -= 4) expect_down.push_back(b);
        expect_down.push_back(0);
        down.erase(down.begin());  // the value before the first step
        EXPECT_EQ(down, expect_down);
        // A frame drawn while blanked is dropped.
        const Frame dot = pixel(5, 5);
        front_display_draw(f.srv, dot.data());
        front_display_set_blanked(f.srv, false);
        std::vector<int> up = ramp(f);
        std::vector<int> expect_up;
        for(int b = 4; b < 50; b += 4) expect_up.push_back(b);
        expect_up.push_back(50);
        up.erase(up.begin());
        EXPECT_EQ(up, expect_up) << "the last step lands on 50, not 52";
        EXPECT_EQ(wrong_pixels(f, white, 50), 0u) << "the frame from before blanking";

        // Above 100 counts as 100, and a fade from there still ends.
        front_display_set_brightness(f.srv, {180});
        yora_delay_ms(10);
        EXPECT_EQ(wrong_pixels(f, white, 100), 0u);
        front_display_set_blanked(f.srv, true);
        ramp(f);
        const SimTimeNs t0 = sim_time_now_ns();
        front_display_set_blanked(f.srv, false);
        SimTimeNs last = 0;
        std::vector<int> full = ramp(f, &last);
        const SimTimeNs took = last - t0;
        full.erase(full.begin());
        EXPECT_EQ(full, (std::vector<int>{8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 100}))
            << "13 steps of 16 ms from 0 to 100";
        EXPECT_GE(took, 13 * 16'000'000u);
        EXPECT_LT(took, 14 * 16'000'000u);
    });
}

TEST(FrontDisplay, PowerLineAndBatteryEventsStartAndStopTheDisplay) {
    DeviceRun run = with_service(false, [](Fixture& f) {
        // Waiting for the battery, the line bounces through the service's
        // 50 ms start and settles low: forty edges are one event, and an Off
        // for a display that never started stops nothing.
        yora_delay_ms(10);
        for(int i = 0; i < 41; i++) f.line(i % 2 == 0);
        f.line(false);
        yora_delay_ms(100);
        f.srv = static_cast<FrontDisplaySrv*>(yora_record_open(RECORD_FRONT_DISPLAY));
        EXPECT_EQ(chip_front_display_host_uploads(), 0u) << "the display waits for the battery";
        f.publish(FRONT_DISPLAY_POWER_EVENT_BATTERY_PRESENT);
        yora_delay_ms(300);
        const Frame frame = gradient();
        front_display_draw(f.srv, frame.data());
        yora_delay_ms(10);
        EXPECT_EQ(wrong_pixels(f, frame, 100), 0u);

        // The line goes low (twice, bouncing): the display stops once.
        f.line(false);
        f.line(true);
        f.line(false);
        yora_delay_ms(20);
        EXPECT_FALSE(chip_front_display_host_scan_running());
        // High again: power reset, restart, and the last frame comes back.
        f.line(true);
        yora_delay_ms(400);
        EXPECT_TRUE(chip_front_display_host_scan_running());
        EXPECT_EQ(wrong_pixels(f, frame, 100), 0u) << "the last frame is re-sent after On";
        EXPECT_TRUE(f.scan_lit());
    }, false);
    EXPECT_EQ(run.end, SimKernelEndHalted) << run.log;
}

TEST(FrontDisplay, SleepDarkensTheRowsThenCutsPowerAfterOneMoreTransfer) {
    DeviceRun run = with_service(true, [](Fixture& f) {
        const Frame white = filled(255);
        front_display_draw(f.srv, white.data());
        yora_delay_ms(10);
        ASSERT_EQ(wrong_pixels(f, white, 100), 0u);
        const size_t uploads = chip_front_display_host_uploads();
        front_display_sleep_mode(f.srv, true);
        yora_delay_ms(10);
        EXPECT_FALSE(f.scan_lit()) << "rows off at once";
        EXPECT_EQ(chip_front_display_host_uploads(), uploads + 1) << "one black frame goes out";
        EXPECT_EQ(chip_gpio_host_drive(ChipGpioPortB, 12), ChipGpioDrive::Low) << "then the power goes";
        // Frames drawn while asleep are kept, not shown; waking powers up.
        front_display_draw(f.srv, white.data());
        front_display_sleep_mode(f.srv, false);
        yora_delay_ms(10);
        EXPECT_NE(chip_gpio_host_drive(ChipGpioPortB, 12), ChipGpioDrive::Low);
    });
    EXPECT_EQ(run.end, SimKernelEndHalted) << run.log;
}

// A second boot in the same process starts the service as the first did:
// nothing the board kept in RAM (the power line's interrupt callback) may
// survive the power-on.
TEST(FrontDisplay, StartsAgainAtTheNextPowerOn) {
    for(int boot = 0; boot < 2; boot++) {
        const DeviceRun run = with_service(true, [](Fixture& f) {
            const Frame white = filled(255);
            front_display_draw(f.srv, white.data());
            yora_delay_ms(10);
            EXPECT_EQ(wrong_pixels(f, white, 100), 0u);
        });
        EXPECT_EQ(run.end, SimKernelEndHalted) << "boot " << boot << ": " << run.crash();
    }
}

// The scan and the frame upload each hold a channel from the board's
// allocator while the display runs, and give it back when it stops; an Off
// for a display that is not running gives back nothing (not even channel 0,
// which a zeroed record would name). After a restart the frame still decodes
// pixel for pixel through the channels handed out then.
TEST(FrontDisplay, DmaChannelsAreTakenAtStartAndGivenBackAtOff) {
    DeviceRun run = with_service(false, [](Fixture& f) {
        std::vector<uint32_t> held(12);
        for(uint32_t& c : held) ASSERT_TRUE(yora_hal_dma_allocate_gpdma_channel(&c));
        yora_delay_ms(10);
        f.line(true);
        f.line(false);
        yora_delay_ms(100);
        EXPECT_EQ(channels_taken().size(), 12u) << "an Off while waiting for the battery gave channels back";
        for(uint32_t c : held) yora_hal_dma_free_gpdma_channel(c);
        f.srv = static_cast<FrontDisplaySrv*>(yora_record_open(RECORD_FRONT_DISPLAY));

        f.publish(FRONT_DISPLAY_POWER_EVENT_BATTERY_PRESENT);
        yora_delay_ms(300);
        EXPECT_EQ(channels_taken(), (std::vector<uint32_t>{11, 10})) << "scan first, then the frame";
        // The scan's handler touches only registers and sits above the
        // kernel's mask (hardware 4); the frame's posts to the service and
        // must sit below it ("highest": hardware 7). Lines 83 and 82.
        EXPECT_EQ(chip_nvic_get_priority(83), 4u);
        EXPECT_EQ(chip_nvic_get_priority(82), 7u);
        const Frame frame = gradient();
        front_display_draw(f.srv, frame.data());
        yora_delay_ms(10);
        EXPECT_EQ(wrong_pixels(f, frame, 100), 0u);

        f.line(true);
        f.line(false);
        yora_delay_ms(20);
        EXPECT_EQ(channels_taken(), std::vector<uint32_t>{}) << "Off gives both back";
        // Someone else takes channel 11 while the display is off.
        uint32_t other = 99;
        ASSERT_TRUE(yora_hal_dma_allocate_gpdma_channel(&other));
        ASSERT_EQ(other, 11u);
        f.line(true);
        yora_delay_ms(400);
        EXPECT_EQ(channels_taken(), (std::vector<uint32_t>{11, 10, 9}));
        const Frame dots = pixel(71, 15);
        front_display_draw(f.srv, dots.data());
        yora_delay_ms(10);
        EXPECT_EQ(wrong_pixels(f, dots, 100), 0u) << "a frame through channels 10 and 9";
        EXPECT_TRUE(f.scan_lit());
        yora_hal_dma_free_gpdma_channel(other);
    }, false);
    EXPECT_EQ(run.end, SimKernelEndHalted) << run.crash() << run.message;
    EXPECT_FALSE(device_log_has(device_log_lines(run.log), "did not end")) << run.log;
}

// The OCTOSPI1 and scan model takes only what the board handed out: a
// channel it never hands out, one already given back, one both units
// program, and a channel whose interrupt slot holds no handler (its
// completion would go unreported) each end the run with the reason.
TEST(FrontDisplay, ModelRefusesAChannelNotGivenToTheDriver) {
    static const volatile uint8_t table[CHIP_LED_SCAN_TABLE_SIZE] = {};
    static const uint8_t bytes[64] = {};
    const struct {
        const char* name;
        std::function<void()> body;
        const char* reason;
    } cases[] = {
        {"channel 12", [] {
             chip_octospi1_setup();
             chip_octospi1_dma_set_channel(12);
             chip_octospi1_dma_load(bytes, sizeof(bytes));
         }, "GPDMA1 channel 12 (frame) programmed but not handed out by the board"},
        {"given back", [] {
             uint32_t c = 0;
             yora_hal_dma_allocate_gpdma_channel(&c);
             yora_hal_dma_free_gpdma_channel(c);
             chip_led_scan_setup(table, c);
         }, "GPDMA1 channel 11 (scan) programmed but not handed out by the board"},
        {"shared", [] {
             uint32_t c = 0;
             yora_hal_dma_allocate_gpdma_channel(&c);
             chip_led_scan_setup(table, c);
             chip_octospi1_setup();
             chip_octospi1_dma_set_channel(c);
             chip_octospi1_dma_load(bytes, sizeof(bytes));
         }, "GPDMA1 channel 11 (frame) already programmed by the other front display unit"},
        {"no handler", [] {
             uint32_t c = 0;
             yora_hal_dma_allocate_gpdma_channel(&c);
             chip_octospi1_setup();
             chip_octospi1_dma_set_channel(c);
             chip_octospi1_dma_load(bytes, sizeof(bytes));
             chip_octospi1_dma_enable();
             yora_delay_ms(1);
         }, "GPDMA1 channel 11 (frame) completed with its interrupt line off"},
    };
    for(const auto& c : cases) {
        DeviceRunOptions options;
        options.expect = SimKernelEndCrashed;
        const DeviceRun run = device_run([&] {
            chip_front_display_host_reset();
            c.body();
            yora_delay_ms(1);
        }, options);
        chip_front_display_host_reset();
        EXPECT_EQ(run.end, SimKernelEndCrashed) << c.name;
        EXPECT_EQ(run.message, c.reason) << c.name;
    }
}

// While the display runs its seven signal pins are in their alternate
// functions (push-pull, no pull); stopped, they are inputs with pull-down.
// A link pin out of its function keeps the chain from seeing anything (the
// last frame stays), a scan pin out of its function leaves the rows unfed.
TEST(FrontDisplay, SignalPinsAreInTheirAlternateFunctionsWhileTheDisplayRuns) {
    DeviceRun run = with_service(true, [](Fixture& f) {
        const struct {
            const char* name;
            ChipGpioPort port;
            uint8_t pin;
            uint8_t alternate;
        } pins[] = {
            {"SDI PB1", ChipGpioPortB, 1, 10},   {"LE PB0", ChipGpioPortB, 0, 10},
            {"DCLK PB10", ChipGpioPortB, 10, 10}, {"GCLK PB2", ChipGpioPortB, 2, 3},
            {"latch PA1", ChipGpioPortA, 1, 2},   {"scan clock PB13", ChipGpioPortB, 13, 5},
            {"scan data PC1", ChipGpioPortC, 1, 3},
        };
        auto expect_routed = [&](const char* when) {
            for(const auto& p : pins) {
                EXPECT_EQ(chip_gpio_host_mode(p.port, p.pin), ChipGpioModeAlternate) << p.name << " " << when;
                EXPECT_EQ(chip_gpio_host_alternate(p.port, p.pin), p.alternate) << p.name << " " << when;
                EXPECT_EQ(chip_gpio_host_pull(p.port, p.pin), ChipGpioPullNone) << p.name << " " << when;
            }
        };
        expect_routed("after start");
        const Frame first = gradient();
        front_display_draw(f.srv, first.data());
        yora_delay_ms(10);
        EXPECT_EQ(wrong_pixels(f, first, 100), 0u);
        EXPECT_EQ(chip_front_display_host_unrouted_bytes(), 0u);

        f.line(false);
        yora_delay_ms(20);
        for(const auto& p : pins) {
            EXPECT_EQ(chip_gpio_host_mode(p.port, p.pin), ChipGpioModeInput) << p.name << " after Off";
            EXPECT_EQ(chip_gpio_host_pull(p.port, p.pin), ChipGpioPullDown) << p.name << " after Off";
        }
        f.line(true);
        yora_delay_ms(400);
        expect_routed("after On");
        EXPECT_TRUE(f.scan_lit());

        chip_gpio_configure(ChipGpioPortB, 10, ChipGpioModeInput, ChipGpioPullNone, 0);
        const Frame second = pixel(3, 3);
        front_display_draw(f.srv, second.data());
        yora_delay_ms(10);
        EXPECT_EQ(wrong_pixels(f, first, 100), 0u) << "without DCLK the chain keeps the last frame";
        EXPECT_GT(chip_front_display_host_unrouted_bytes(), 0u);
        chip_gpio_configure(ChipGpioPortC, 1, ChipGpioModeInput, ChipGpioPullNone, 0);
        EXPECT_FALSE(f.scan_lit()) << "without the scan data pin the rows are not fed";
    });
    EXPECT_EQ(run.end, SimKernelEndHalted) << run.crash();
}

// The scan's timers and SPI are clocked through the board's gating only while
// the display runs; a scan whose clocks are gated off stops, and no frame is
// uploaded until they come back.
TEST(FrontDisplay, ScanClocksAreGatedByTheBoardWhileTheDisplayRuns) {
    DeviceRun run = with_service(true, [](Fixture& f) {
        const struct {
            const char* name;
            YoraHalBus bus;
            uint32_t rstr;
            uint32_t bit;
        } buses[] = {
            {"TIM5", YoraHalBusTIM5, CHIP_RCC_APB1RSTR1, 3},
            {"TIM8", YoraHalBusTIM8, CHIP_RCC_APB2RSTR, 13},
            {"SPI2", YoraHalBusSPI2, CHIP_RCC_APB1RSTR1, 14},
        };
        auto expect_gated = [&](bool on, const char* when) {
            for(const auto& b : buses) {
                const uint32_t mask = 1u << b.bit;
                EXPECT_EQ((chip_rcc_host_register(b.rstr + CHIP_RCC_ENR_FROM_RSTR) & mask) != 0, on)
                    << b.name << " clock " << when;
                EXPECT_EQ((chip_rcc_host_register(b.rstr) & mask) != 0, !on) << b.name << " reset " << when;
            }
        };
        expect_gated(true, "after start");
        f.line(false);
        yora_delay_ms(20);
        expect_gated(false, "after Off");
        f.line(true);
        yora_delay_ms(400);
        expect_gated(true, "after On");

        for(const auto& b : buses) {
            yora_hal_bus_disable(b.bus);
            EXPECT_FALSE(chip_front_display_host_scan_running()) << b.name << " gated off";
            const uint64_t uploads = chip_front_display_host_uploads();
            const Frame frame = pixel(5, 2);
            front_display_draw(f.srv, frame.data());
            yora_delay_ms(10);
            EXPECT_EQ(chip_front_display_host_uploads(), uploads) << b.name << " gated off: no scan, no upload";
            yora_hal_bus_enable(b.bus);
            EXPECT_TRUE(chip_front_display_host_scan_running()) << b.name << " back on";
            yora_delay_ms(10);
            EXPECT_GT(chip_front_display_host_uploads(), uploads) << b.name << " back on: the frame goes out";
            EXPECT_EQ(wrong_pixels(f, frame, 100), 0u) << b.name << " back on";
        }
    });
    EXPECT_EQ(run.end, SimKernelEndHalted) << run.log;
}
