// The power service in the simulated image as a user boots it: the start-up
// lines in order while the worker installs a staged update, and a device
// without a charger that keeps running instead of restarting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card_image_fixture.h"
#include "staged_card.h"

namespace {

void expect_in_order(const std::string& out, const std::vector<std::string>& lines) {
    size_t at = 0;
    for(const std::string& line : lines) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing (in order) '" << line << "'\n" << out;
        at = found + line.size();
    }
}

}  // namespace

// The image as it boots in the field: with an update to install, still
// going when the run's limit comes.
TEST(PowerInImage, BootLogsThePowerLinesAndKeepsPolling) {
    const StagedCard card("power_image");
    ASSERT_TRUE(card.ok()) << card.error();
    std::string out;
    const int status = card_run(std::string(YORA_SIM_PATH) + card.option() + " --time-limit-ms 4000", &out);
    EXPECT_EQ(status, 4) << out;  // still running (and installing) at the limit
    expect_in_order(out, {"[I][Power] \33[0mConfiguring interrupt source", "[I][Power] \33[0mInitializing charger",
                          "[I][bq25798] \33[0mret: 1 pn: 3 rev: 1", "[I][Power] \33[0mCharger is ready",
                          "[I][Power] \33[0mBattery is present", "[I][Power] \33[0mRunning event loop",
                          "Startup complete"});
    EXPECT_EQ(out.find("[E][Power]"), std::string::npos) << out;
    EXPECT_EQ(out.find("CRASH"), std::string::npos) << out;
}

// No charger answers: the service logs it, does not poll, and the device
// runs on (to the time limit) without restarting. Nothing is staged, so the
// device idles on the failure screen the whole time.
TEST(PowerInImage, WithoutAChargerTheDeviceBootsAndKeepsRunning) {
    std::string out;
    const int status =
        card_run(std::string(YORA_SIM_PATH) + " --no-charger --stay-on-failure --time-limit-ms 10000", &out);
    EXPECT_EQ(status, 5) << out;  // the worker's failure, not a restart
    EXPECT_NE(out.find("on the failure screen, the device still running at the time limit (device time 10000 ms)"),
              std::string::npos)
        << out;
    expect_in_order(out, {"[I][bq25798] \33[0mret: 0 pn: 0 rev: 0", "[E][Power] \33[0mCharger is absent",
                          "[I][Power] \33[0mBattery is not present", "[I][Power] \33[0mRunning event loop",
                          "Startup complete"});
    EXPECT_EQ(out.find("CRASH"), std::string::npos) << out;
    EXPECT_EQ(out.find("Firmware version", out.find("Firmware version") + 1), std::string::npos) << "booted twice";
}

// A PD source on the port: the boot ends with the 9 V contract logged, and
// the charger's input limit follows it (2 A).
TEST(PowerInImage, PdSourceOnTheCommandLineGivesANineVoltContract) {
    const StagedCard card("power_image_pd");
    ASSERT_TRUE(card.ok()) << card.error();
    std::string out;
    const int status =
        card_run(std::string(YORA_SIM_PATH) + card.option() +
                     " --pd-source 5V3A,9V2A,PPS3.3-11V3A --time-limit-ms 4000", &out);
    EXPECT_EQ(status, 4) << out;
    expect_in_order(out, {"[I][Power] \33[0mInitializing USB PD", "[I][Power] \33[0mUSB PD Mode: 5.000V 3.000A",
                          "[I][Power] \33[0mPD Capabilities: 3 (default 3.000A)",
                          "[I][Power] \33[0m[3] PPS 3.300-11.000V 3.000A",
                          "[I][Power] \33[0mUSB PD Mode: 9.000V 2.000A"});
}

TEST(PowerInImage, UnusablePdoListsAreRefusedAtTheCommandLine) {
    const char* const cases[][2] = {
        {"9V3A", "the first PDO must be a fixed 5 V supply"},
        {"5V3A,9V", "'9V' is not a PDO"},
        {"5V3A,30V1A", "outside what a source can offer"},
        {"5V3A,5V3A,5V3A,5V3A,5V3A,5V3A,5V3A,5V3A", "at most 7 PDOs"},
    };
    for(const auto& c : cases) {
        std::string out;
        const int status = card_run(std::string(YORA_SIM_PATH) + " --pd-source " + c[0], &out);
        EXPECT_EQ(status, 64) << c[0] << "\n" << out;
        EXPECT_NE(out.find(c[1]), std::string::npos) << c[0] << "\n" << out;
    }
}
