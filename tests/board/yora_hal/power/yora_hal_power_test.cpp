// The co-processor's reset line timings as its pins see them on the device
// clock: a 20 ms reset pulse with SWO high (a normal start), or with SWO held
// low from before the pulse until 150 ms after it (its bootloader); both
// lines are let go afterwards.
#include "yora_hal_power.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip_gpio_host.h"
#include "device_run.h"
#include "sim_device.h"

namespace {

struct Edge {
    char line;   // 'R' reset (PA4), 'S' SWO (PC7)
    ChipGpioDrive drive;
    SimTimeNs at;
};

std::vector<Edge> edges;

void listen(void* context, ChipGpioDrive drive) {
    const char line = *static_cast<const char*>(context);
    if(!edges.empty() && edges.back().line == line && edges.back().drive == drive) return;
    edges.push_back({line, drive, sim_time_now_ns()});
}

constexpr SimTimeNs kMs = 1'000'000;

// The drive of a line at a time, from the recorded edges.
ChipGpioDrive drive_at(char line, SimTimeNs at) {
    ChipGpioDrive d = ChipGpioDrive::Released;
    for(const Edge& e : edges) {
        if(e.line == line && e.at <= at) d = e.drive;
    }
    return d;
}

SimTimeNs first(char line, ChipGpioDrive drive) {
    for(const Edge& e : edges) {
        if(e.line == line && e.drive == drive) return e.at;
    }
    return ~SimTimeNs(0);
}

TEST(YoraHalPower, CoprocessorResetPulsesTwentyMsAndHoldsSwoLowForItsBootloader) {
    static const char kReset = 'R', kSwo = 'S';
    for(bool to_dfu : {false, true}) {
        edges.clear();
        SimTimeNs start = 0, end = 0;
        const DeviceRun r = device_run([&] {
            chip_gpio_host_listen(ChipGpioPortA, 4, listen, const_cast<char*>(&kReset));
            chip_gpio_host_listen(ChipGpioPortC, 7, listen, const_cast<char*>(&kSwo));
            start = sim_time_now_ns();
            yora_hal_power_reset_917(to_dfu);
            end = sim_time_now_ns();
            chip_gpio_host_listen(ChipGpioPortA, 4, nullptr, nullptr);
            chip_gpio_host_listen(ChipGpioPortC, 7, nullptr, nullptr);
        });
        ASSERT_EQ(r.end, SimKernelEndHalted) << r.crash();
        const SimTimeNs fall = first('R', ChipGpioDrive::Low);
        ASSERT_NE(fall, ~SimTimeNs(0)) << to_dfu;
        SimTimeNs rise = ~SimTimeNs(0);
        for(const Edge& e : edges) {
            if(e.line == 'R' && e.drive == ChipGpioDrive::High && e.at > fall) {
                rise = e.at;
                break;
            }
        }
        ASSERT_NE(rise, ~SimTimeNs(0)) << to_dfu;
        EXPECT_NEAR(double(rise - fall) / kMs, 20.0, 1.0) << to_dfu;
        // SWO during the pulse: high for a normal start, low for the bootloader.
        EXPECT_EQ(drive_at('S', fall + kMs), to_dfu ? ChipGpioDrive::Low : ChipGpioDrive::High) << to_dfu;
        EXPECT_EQ(drive_at('S', rise + 149 * kMs), to_dfu ? ChipGpioDrive::Low : ChipGpioDrive::Released) << to_dfu;
        EXPECT_NEAR(double(end - start) / kMs, to_dfu ? 170.0 : 20.0, 2.0) << to_dfu;
        EXPECT_EQ(drive_at('R', end), ChipGpioDrive::Released) << to_dfu;
        EXPECT_EQ(drive_at('S', end), ChipGpioDrive::Released) << to_dfu;
    }
}

}  // namespace
