// Scheduling on the simulated CPU: who runs when, task life cycle, ticks and time.
#include <chrono>

#include "chip_core.h"
#include "kernel_fixture.h"

using Strings = std::vector<std::string>;
using SchedulingTest = KernelTest;

namespace {
SemaphoreHandle_t g_sem;
StaticSemaphore_t g_sem_block;
TaskHandle_t g_high;
}  // namespace

TEST_F(SchedulingTest, DelayAdvancesTicksAndRunEndsWhenHalted) {
    task("A", 5, [](void*) {
        TickType_t t0 = xTaskGetTickCount();
        vTaskDelay(10);
        note("slept " + std::to_string(xTaskGetTickCount() - t0));
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_STREQ(sim_kernel_end_message(), "test done");
    EXPECT_EQ(events(), Strings{"slept 10"});
}

TEST_F(SchedulingTest, EveryTaskBlockedForeverEndsQuiet) {
    task("A", 5, [](void*) { vTaskSuspend(nullptr); });
    EXPECT_EQ(run(), SimKernelEndQuiet);
}

TEST_F(SchedulingTest, DeviceTimeLimitEndsTheRun) {
    SimKernelConfig c = sim_kernel_config_default();
    c.time_limit_ns = 50000000;
    reset(c);
    task("A", 5, [](void*) {
        for(;;) vTaskDelay(7);
    });
    EXPECT_EQ(run(), SimKernelEndTimeLimit);
    EXPECT_EQ(sim_time_now_ns(), 50000000u);
}

// A give or a notify that readies a higher-priority task hands it the CPU inside the call.
TEST_F(SchedulingTest, GiveAndNotifyPreemptAtOnce) {
    g_sem = xSemaphoreCreateBinaryStatic(&g_sem_block);
    g_high = task("High", 10, [](void*) {
        xSemaphoreTake(g_sem, portMAX_DELAY);
        note("high woke by give");
        xTaskNotifyWaitIndexed(0, 0, 0, nullptr, portMAX_DELAY);
        note("high woke by notify");
        vTaskSuspend(nullptr);
    });
    task("Low", 5, [](void*) {
        note("low gives");
        xSemaphoreGive(g_sem);
        note("low notifies");
        xTaskNotifyIndexed(g_high, 0, 0, eNoAction);
        note("low continues");
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(events(), (Strings{"low gives", "high woke by give", "low notifies", "high woke by notify", "low continues"}));
}

// Equal priorities take turns at each tick, even when neither blocks.
TEST_F(SchedulingTest, EqualPrioritiesTakeTurnsAtTheTick) {
    auto worker = [](void* name) {
        for(int i = 0; i < 3; i++) {
            note(static_cast<const char*>(name));
            sim_time_spend_ns(1500000);   // busy for a tick and a half
        }
        vTaskSuspend(nullptr);
    };
    task("A", 5, worker, (void*)"A");
    task("B", 5, worker, (void*)"B");
    EXPECT_EQ(run(), SimKernelEndQuiet);
    EXPECT_EQ(events(), (Strings{"A", "B", "A", "B", "A", "B"}));
}

TEST_F(SchedulingTest, YieldRunsTheNextEqualTaskAndPrioritySetPreempts) {
    auto worker = [](void* name) {
        for(int i = 0; i < 2; i++) {
            note(static_cast<const char*>(name));
            taskYIELD();
        }
        vTaskSuspend(nullptr);
    };
    task("A", 5, worker, (void*)"A");
    task("B", 5, worker, (void*)"B");
    g_high = task("Raised", 3, [](void*) {
        note("raised runs");
        vTaskSuspend(nullptr);
    });
    task("Boss", 6, [](void*) {
        vTaskPrioritySet(g_high, 7);   // above Boss: runs inside the call
        note("boss after raise");
        vTaskSuspend(nullptr);
    });
    EXPECT_EQ(run(), SimKernelEndQuiet);
    EXPECT_EQ(events(), (Strings{"raised runs", "boss after raise", "A", "B", "A", "B"}));
}

TEST_F(SchedulingTest, SuspendedSchedulerDefersTheSwitchToResumeAll) {
    g_sem = xSemaphoreCreateBinaryStatic(&g_sem_block);
    task("High", 10, [](void*) {
        xSemaphoreTake(g_sem, portMAX_DELAY);
        note("high");
        vTaskSuspend(nullptr);
    });
    task("Low", 5, [](void*) {
        vTaskSuspendAll();
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_SUSPENDED);
        xSemaphoreGive(g_sem);
        note("still low");
        BaseType_t switched = xTaskResumeAll();
        note(switched ? "resume switched" : "resume did not switch");
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(events(), (Strings{"still low", "high", "resume switched"}));
}

TEST_F(SchedulingTest, StaticHandlesStayReadableAfterDeleteAndTlsAndNotifyIndexesAreSeparate) {
    static StaticTask_t block;
    static StackType_t stack[256];
    TaskHandle_t h = xTaskCreateStatic(
        [](void*) {
            TaskHandle_t self = xTaskGetCurrentTaskHandle();
            int a = 1, b = 2;
            vTaskSetThreadLocalStoragePointer(self, 0, &a);
            vTaskSetThreadLocalStoragePointer(self, 1, &b);
            EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(nullptr, 0), &a);
            EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(nullptr, 1), &b);
            // A notification on index 2 does not end a wait on index 1.
            xTaskNotifyIndexed(self, 2, 0x40, eSetBits);
            uint32_t v = 0;
            EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0, &v, 3), pdFALSE);
            xTaskNotifyIndexed(self, 1, 0x5, eSetBits);
            EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0xFFFFFFFF, &v, 0), pdTRUE);
            EXPECT_EQ(v, 0x5u);
            EXPECT_EQ(xTaskNotifyWaitIndexed(2, 0, 0, &v, 0), pdTRUE);
            EXPECT_EQ(v, 0x40u);
            EXPECT_EQ(xTaskNotifyIndexed(self, 0, 9, eSetValueWithoutOverwrite), pdPASS);
            EXPECT_EQ(xTaskNotifyIndexed(self, 0, 10, eSetValueWithoutOverwrite), pdFAIL);
            EXPECT_EQ(ulTaskGenericNotifyValueClear(self, 0, 0xFFFFFFFF), 9u);
            EXPECT_EQ(xTaskGenericNotifyStateClear(self, 0), pdTRUE);
            note("worker done");
            vTaskDelete(nullptr);
            note("unreachable");
        },
        "Worker", 256, nullptr, 5, stack, &block);
    EXPECT_EQ(static_cast<void*>(h), static_cast<void*>(&block));
    task("Watcher", 1, [](void*) {
        vTaskDelay(100);
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(events(), Strings{"worker done"});
    EXPECT_STREQ(pcTaskGetName(h), "Worker");
    EXPECT_EQ(eTaskGetState(h), eDeleted);
}

TEST_F(SchedulingTest, KernelTasksHaveTheirNamesAndPriorities) {
    task("A", 5, [](void*) {
        EXPECT_STREQ(pcTaskGetName(xTaskGetIdleTaskHandle()), "(-_-)");
        EXPECT_EQ(uxTaskPriorityGet(xTaskGetIdleTaskHandle()), 0u);
        EXPECT_STREQ(pcTaskGetName(xTimerGetTimerDaemonTaskHandle()), "TimersSrv");
        EXPECT_EQ(uxTaskPriorityGet(xTimerGetTimerDaemonTaskHandle()), 2u);
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_RUNNING);
        EXPECT_STREQ(pcTaskGetName(nullptr), "A");
        halt();
    });
    EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_NOT_STARTED);
    EXPECT_EQ(run(), SimKernelEndHalted);
}

TEST_F(SchedulingTest, TickCountWrapsWithoutLosingDelaysOrTimers) {
    SimKernelConfig c = sim_kernel_config_default();
    c.initial_tick = 0xFFFFFFF0u;
    reset(c);
    static StaticTimer_t tb;
    TimerHandle_t t = xTimerCreateStatic("wrap", 20, pdFALSE, nullptr, [](TimerHandle_t) { note("timer " + tick_str()); },
                                         &tb);
    xTimerStart(t, 0);
    task("A", 5, [](void*) {
        note("start " + tick_str());
        vTaskDelay(32);
        note("woke " + tick_str());
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(events(), (Strings{"start 4294967280", "timer 4", "woke 16"}));
}

TEST_F(SchedulingTest, SixtySecondsOfVirtualSleepTakeLittleWallTime) {
    auto wall0 = std::chrono::steady_clock::now();
    task("Sleeper", 5, [](void*) {
        vTaskDelay(60000);
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    EXPECT_GE(sim_time_now_ns(), 60000000000ull);
    EXPECT_LT(wall, 10.0) << "virtual time must not be paced to the wall clock";
}

TEST_F(SchedulingTest, RealTimeIsPacedToTheWallClock) {
    SimKernelConfig c = sim_kernel_config_default();
    c.clock = SimKernelClockReal;
    reset(c);
    auto wall0 = std::chrono::steady_clock::now();
    task("Sleeper", 5, [](void*) {
        vTaskDelay(50);
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    EXPECT_GE(wall, 0.045);
}

// A busy wait on the cycle counter spends device time instead of hanging.
TEST_F(SchedulingTest, CycleCounterSpinAdvancesDeviceTime) {
    task("Spinner", 5, [](void*) {
        EXPECT_EQ(chip_core_clock_hz(), 160000000u);
        chip_core_cycle_counter_start();
        SimTimeNs t0 = sim_time_now_ns();
        uint32_t c0 = chip_core_cycle_count();
        while(chip_core_cycle_count() - c0 < 160000u) {
        }
        SimTimeNs spent = sim_time_now_ns() - t0;
        EXPECT_GE(spent, 1000000u);
        EXPECT_LT(spent, 1001000u);
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
}

TEST_F(SchedulingTest, HighWaterMarkReflectsStackUseAndSmallDeclaredStacksRun) {
    static UBaseType_t light, heavy;
    task("Light", 6, [](void*) {
        light = uxTaskGetStackHighWaterMark(nullptr);
        vTaskSuspend(nullptr);
    }, nullptr, 256);
    task("Heavy", 5, [](void*) {
        volatile char big[600];
        for(size_t i = 0; i < sizeof big; i++) big[i] = char(i);
        char text[200];
        snprintf(text, sizeof text, "%s %d %f", "formatting on a 1024-byte task", 42, 3.5);
        heavy = uxTaskGetStackHighWaterMark(nullptr);
        vTaskSuspend(nullptr);
    }, nullptr, 256);
    EXPECT_EQ(run(), SimKernelEndQuiet);
    EXPECT_LE(light, 256u);
    EXPECT_GT(light, heavy);
    EXPECT_LT(heavy, 256u - 600u / 4u / 4u);
}

TEST_F(SchedulingTest, SystemResetEndsTheRunAsRestarted) {
    task("A", 5, [](void*) {
        vTaskDelay(3);
        chip_core_system_reset();
    });
    EXPECT_EQ(run(), SimKernelEndRestarted);
    EXPECT_EQ(sim_kernel_exit_status(SimKernelEndRestarted), 0);
    EXPECT_NE(sim_kernel_exit_status(SimKernelEndQuiet), sim_kernel_exit_status(SimKernelEndCrashed));
}

TEST_F(SchedulingTest, FailedKernelAssertionCrashes) {
    testing::internal::CaptureStderr();
    task("A", 5, [](void*) { vQueueDelete(nullptr); });
    EXPECT_EQ(run(), SimKernelEndCrashed);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("FreeRTOS Assert"), std::string::npos);
    EXPECT_STREQ(sim_kernel_end_message(), "FreeRTOS Assert");
}

namespace {
void determinism_scenario() {
    static StaticQueue_t qb;
    static uint8_t qs[4 * sizeof(int)];
    static QueueHandle_t q;
    q = xQueueGenericCreateStatic(4, sizeof(int), qs, &qb, queueQUEUE_TYPE_BASE);
    sim_irq_attach(3, "TestIrq", [] {
        int v = 100;
        BaseType_t w = pdFALSE;
        xQueueSendFromISR(q, &v, &w);
        portYIELD_FROM_ISR(w);
    });
    sim_event_schedule(2500000, [](void*) { sim_irq_raise(3); }, nullptr);
    auto producer = [](void* arg) {
        for(int i = 0; i < 5; i++) {
            int v = int(intptr_t(arg)) + i;
            xQueueSend(q, &v, portMAX_DELAY);
            vTaskDelay(1 + i % 2);
        }
        vTaskSuspend(nullptr);
    };
    KernelTest* unused = nullptr;
    (void)unused;
    static StaticTask_t b1, b2, b3;
    static StackType_t s1[256], s2[256], s3[256];
    xTaskCreateStatic(producer, "P1", 256, (void*)10, 5, s1, &b1);
    xTaskCreateStatic(producer, "P2", 256, (void*)20, 5, s2, &b2);
    xTaskCreateStatic(
        [](void*) {
            int v;
            while(xQueueReceive(q, &v, 20) == pdTRUE) note(std::to_string(v) + "@" + tick_str());
            halt();
        },
        "Consumer", 256, nullptr, 7, s3, &b3);
}
}  // namespace

TEST_F(SchedulingTest, SameScenarioGivesTheSameTraceTwice) {
    record_trace_ = true;
    std::vector<std::string> traces[2], logs[2];
    for(int round = 0; round < 2; round++) {
        trace_.clear();
        events().clear();
        reset(sim_kernel_config_default());
        determinism_scenario();
        EXPECT_EQ(run(), SimKernelEndHalted);
        traces[round] = trace_;
        logs[round] = events();
    }
    EXPECT_GT(traces[0].size(), 10u);
    EXPECT_EQ(traces[0], traces[1]);
    EXPECT_EQ(logs[0], logs[1]);
    EXPECT_EQ(logs[0].size(), 11u);
}

// The running task that lowers itself below a ready task, or to the level of
// one, gives the processor up inside the call.
TEST_F(SchedulingTest, LoweringTheRunningTaskSwitchesToTheReadyOne) {
    task("Runner", 6, [](void*) {
        vTaskPrioritySet(nullptr, 4);
        note("runner at 4");
        vTaskPrioritySet(nullptr, 3);
        note("runner at 3");
        halt();
    });
    task("Below", 5, [](void*) {
        note("below runs");
        vTaskPrioritySet(nullptr, 3);
        note("below back");
        vTaskSuspend(nullptr);
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(events(), (Strings{"below runs", "runner at 4", "below back", "runner at 3"}));
}

// Ticks that fell while the scheduler was suspended end the time slice too: an
// equal task that waited takes its turn as soon as the scheduler resumes.
TEST_F(SchedulingTest, TicksHeldBackWhileSuspendedEndTheTimeSliceAtResume) {
    task("A", 5, [](void*) {
        vTaskSuspendAll();
        sim_time_spend_ns(1500000);   // the tick at 1 ms is held back
        BaseType_t switched = xTaskResumeAll();
        note(switched ? "A resumed after a switch" : "A resumed without one");
        halt();
    });
    task("B", 5, [](void*) {
        note("B");
        vTaskSuspend(nullptr);
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(events(), (Strings{"B", "A resumed after a switch"}));
}

// From an interrupt, "a higher-priority task was woken" means this call woke it:
// notifying a task that is already ready wakes nobody.
TEST_F(SchedulingTest, NotifyFromIsrReportsOnlyTheWakeItCaused) {
    static BaseType_t first, second;
    g_high = task("High", 7, [](void*) {
        xTaskNotifyWaitIndexed(0, 0, 0, nullptr, portMAX_DELAY);
        note("high woke");
        vTaskSuspend(nullptr);
    });
    sim_irq_attach(5, "Notify", [] {
        first = second = pdFALSE;
        xTaskNotifyIndexedFromISR(g_high, 0, 1, eSetBits, &first);
        xTaskNotifyIndexedFromISR(g_high, 0, 2, eSetBits, &second);
        portYIELD_FROM_ISR(first || second);
    });
    task("Low", 5, [](void*) {
        sim_irq_raise(5);
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(events(), Strings{"high woke"});
    EXPECT_EQ(first, pdTRUE);
    EXPECT_EQ(second, pdFALSE);
}

// A notification wait counted from an earlier tick ends at that tick plus its
// length, whatever passed before the task blocked; one whose end has passed
// only looks, and a notification still ends it at once.
TEST_F(SchedulingTest, NotifyWaitFromAnEarlierTickEndsAtItsDeadline) {
    task("Waiter", 5, [](void*) {
        TickType_t from = xTaskGetTickCount();
        sim_time_spend_ns(2500000);   // two ticks pass before the wait
        EXPECT_EQ(xTaskGenericNotifyWaitFrom(1, 0, 0, nullptr, from, 5), pdFALSE);
        note("deadline " + std::to_string(xTaskGetTickCount() - from));
        from = xTaskGetTickCount();
        vTaskDelay(4);
        EXPECT_EQ(xTaskGenericNotifyWaitFrom(1, 0, 0, nullptr, from, 3), pdFALSE);
        note("passed " + std::to_string(xTaskGetTickCount() - from));
        xTaskNotifyIndexed(xTaskGetCurrentTaskHandle(), 1, 0, eNoAction);
        EXPECT_EQ(xTaskGenericNotifyWaitFrom(1, 0, 0, nullptr, from, 3), pdTRUE);
        note("notified");
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(events(), (Strings{"deadline 5", "passed 4", "notified"}));
}
