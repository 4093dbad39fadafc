// A boot of the board as main starts it, judged by its console: "Init" runs
// the full bring-up, each step's "Init OK" in the bring-up's order, before
// the build banner and the boot mode. The clock comes first, before the
// serial control puts the log on the console, so its line is not on the
// console; the clock it left is checked instead.
#include <string>
#include <vector>

#include "applications.h"
#include "main.h"
#include "chip_rcc_host.h"
#include "spine_fixture.h"

extern "C" {
const CorvaneInternalApplication CORVANE_SERVICES[] = {{nullptr, nullptr, nullptr, 0, CorvaneInternalApplicationFlagDefault}};
const size_t CORVANE_SERVICES_COUNT = 0;
const CorvaneInternalOnStartHook CORVANE_ON_SYSTEM_START[] = {{nullptr, 0}};
const size_t CORVANE_ON_SYSTEM_START_COUNT = 0;
}

namespace {

TEST_F(SpineTest, InitLogsTheBringUpInOrderBeforeTheBanner) {
    chip_rcc_host_reset();
    sim_kernel_reset(nullptr);
    ConsoleModelConfig config{0, [](void* c, const uint8_t* d, size_t n) {
                                  static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
                              },
                              &console};
    console_model_configure(&config);
    yora_device_main();
    EXPECT_EQ(chip_rcc_host_core_clock_hz(), 160000000u);
    const std::string plain = spine_plain(console);
    const char* expected[] = {
        "I [YoraHalNvm] Init OK\r\n",
        "I [YoraHalSDMMC] Init OK\r\n",
        "I [YoraHalRandom] Init OK\r\n",
        "I [YoraHalRtc] Init OK\r\n",
        "I [YoraHalInterrupt] Init OK\r\n",
        "I [YoraHalSpi] Init OK\r\n",
        "I [YoraHalI2c] Init OK\r\n",
        "I [Corvane] \r\n\tFirmware version:",
        "I [Corvane] Boot mode 0\r\n",
    };
    size_t at = 0;
    for(const char* e : expected) {
        const size_t found = plain.find(e, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << e << "\n" << plain;
        at = found + strlen(e);
    }
}

}  // namespace
