// The conformance suite that runs on the emulated Cortex-M33 (tests/qemu/kernel),
// here on the simulated CPU: the same cases against the same kernel core.
#include <gtest/gtest.h>

#include "FreeRTOS.h"
#include "conformance_board_host.h"
#include "sim_kernel.h"
#include "task.h"

TEST(KernelConformance, TheCortexM33SuitePassesOnTheHostPort) {
    SimKernelConfig config = sim_kernel_config_default();
    config.time_limit_ns = 60ull * 1000000000ull;
    sim_kernel_reset(&config);
    kernel_conformance_start();
    vTaskStartScheduler();
    EXPECT_STREQ(sim_kernel_end_message(), "every case passed");
    EXPECT_EQ(conformance_board_verdict(), 1);
    EXPECT_NE(conformance_board_output().find("34 passed, 0 failed"), std::string::npos) << conformance_board_output();
}
