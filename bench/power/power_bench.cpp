// The power service with a USB-PD source attached and the charger polled:
// the device time from attach to the first PD contract, and what one device
// second costs on the wall clock.
//
//   power_bench [device seconds]     (default 60)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "kernel.h"
#include "power_service_fixture.h"
#include "sim_device.h"

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    // atoi gives 0 for text that is not a number, so this catches that as well as zero and
    // negative counts.
    if(seconds <= 0) {
        std::fprintf(stderr, "usage: power_bench [device seconds > 0]\n");
        return 64;
    }
    PowerServiceRun setup;
    setup.with_source = true;
    std::string error;
    if(!pd_source_parse_pdos("5V3A,9V2A,15V3A,PPS3.3-11V3A", &setup.source.pdos, &error)) return 1;
    setup.options.log_level = YoraLogLevelInfo;
    PdSourceState source;
    SimTimeNs start_ns = 0, end_ns = 0;
    const auto wall_start = std::chrono::steady_clock::now();
    // The callback runs inside the simulated device and hands its results out through the captured
    // locals. The source model's state is read there, at the end of the delay, while the run is
    // still going.
    DeviceRun run = power_service_run(setup, [&](Power*, Bq25798Model*) {
        start_ns = sim_time_now_ns();
        // This waits in device time: 60 seconds become a delay of 60000 ms on the simulated clock,
        // however long the host takes.
        yora_delay_ms(static_cast<uint32_t>(seconds) * 1000u);
        end_ns = sim_time_now_ns();
        source = pd_source_model_state(power_service_source());
    });
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    // A first_contract_ns of zero means that no contract was made, so the figures below would have
    // nothing to report.
    if(run.end != SimKernelEndHalted || !source.first_contract_ns) {
        std::fprintf(stderr, "power_bench: the run did not reach a contract (%s)\n", run.message.c_str());
        return 1;
    }
    // Device time covers only the delay, while wall_s also holds the start and end of the run
    // around it.
    const double device_s = (end_ns - start_ns) / 1e9;
    std::printf("first PD contract: %.1f ms of device time after attach (%u Source_Capabilities sent)\n",
                source.first_contract_ns / 1e6, source.caps_sent);
    std::printf("contract at the end: %u mV, %u mA (PDO %u)\n", source.contract_mv, source.contract_ma,
                source.contract_position);
    std::printf("%.0f device s in %.3f wall s: %.2f wall ms per device second\n", device_s, wall_s,
                wall_s * 1000 / device_s);
    return 0;
}
