// Tests that must fail. CTest runs each through the launcher and expects a
// failure (WILL_FAIL): every one of them ends in a way that once passed as a
// success. Control is the only one that passes, so a binary that cannot run
// at all does not make the table green.

#include <unistd.h>

#include <cstdlib>
#include <gtest/gtest.h>

#include "check.h"
#include "device_run.h"

TEST(MustFail, Control) {
    EXPECT_EQ(device_run([] {}).end, SimKernelEndHalted);
}

// The crash path resets the device, which ends the process as "restarted".
TEST(MustFail, CrashOnTheTestThread) {
    yora_check(getpid() == 0);
}

// The run ends restarted, not halted as its body returning would have.
TEST(MustFail, CrashInADeviceRun) {
    device_run([] { yora_check(getpid() == 0); });
}

TEST(MustFail, DeviceHeapExhausted) {
    device_run([] {
        for (;;) pvPortMalloc(64 * 1024);
    });
}

TEST(MustFail, ExitZeroFromSystemCode) {
    device_run([] { exit(0); });
}

// Skips the atexit handlers: only the launcher can tell.
TEST(MustFail, ImmediateExitZero) {
    _exit(0);
}
