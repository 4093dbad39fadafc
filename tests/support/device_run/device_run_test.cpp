// The runner itself: every run leaves the device heap as it found it, so a
// process can run the device as often as a table of cases needs.

#include <gtest/gtest.h>

#include "device_run.h"
#include "FreeRTOS.h"
#include "record.h"

TEST(DeviceRun, EachRunGivesTheHeapBackAsItFoundIt) {
    device_run([] {});
    const size_t free_before = xPortGetFreeHeapSize();
    for (int i = 0; i < 3; i++) {
        const DeviceRun run = device_run([] {
            for (int k = 0; k < 6; k++) pvPortMalloc(256 * 1024);  // most of the heap, every run
            static int data;
            yora_record_create("leaked", &data);
        });
        EXPECT_EQ(xPortGetFreeHeapSize(), free_before) << "run " << i;
        EXPECT_EQ(run.crash(), "") << "run " << i;
    }
}
