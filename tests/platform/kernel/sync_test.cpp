// Kernel objects on the simulated CPU: queues, semaphores, mutexes with priority
// inheritance, event groups, stream buffers, timers, and every wait's timeout.
#include "kernel_fixture.h"

using Strings = std::vector<std::string>;
using SyncTest = KernelTest;

namespace {
StaticQueue_t g_qb;
uint8_t g_qs[8 * sizeof(int)];
QueueHandle_t g_q;
SemaphoreHandle_t g_mutex;
TaskHandle_t g_low;
StaticEventGroup_t g_eb;
EventGroupHandle_t g_group;
StaticStreamBuffer_t g_sb;
uint8_t g_ss[17];
StreamBufferHandle_t g_stream;
}  // namespace

TEST_F(SyncTest, QueueKeepsOrderFrontBackAndOverwrite) {
    g_q = xQueueGenericCreateStatic(3, sizeof(int), g_qs, &g_qb, queueQUEUE_TYPE_BASE);
    task("A", 5, [](void*) {
        int v = 1;
        xQueueSend(g_q, &v, 0);
        v = 2;
        xQueueSend(g_q, &v, 0);
        v = 0;
        xQueueSendToFront(g_q, &v, 0);
        EXPECT_EQ(uxQueueMessagesWaiting(g_q), 3u);
        EXPECT_EQ(uxQueueSpacesAvailable(g_q), 0u);
        v = 9;
        EXPECT_EQ(xQueueSend(g_q, &v, 0), errQUEUE_FULL);
        for(int want = 0; want < 3; want++) {
            EXPECT_EQ(xQueueReceive(g_q, &v, 0), pdTRUE);
            EXPECT_EQ(v, want);
        }
        static StaticQueue_t mb;
        static int ms;
        QueueHandle_t mailbox = xQueueGenericCreateStatic(1, sizeof(int), reinterpret_cast<uint8_t*>(&ms), &mb,
                                                          queueQUEUE_TYPE_BASE);
        v = 4;
        xQueueGenericSend(mailbox, &v, 0, queueOVERWRITE);
        v = 5;
        EXPECT_EQ(xQueueGenericSend(mailbox, &v, 0, queueOVERWRITE), pdTRUE);
        EXPECT_EQ(xQueueReceive(mailbox, &v, 0), pdTRUE);
        EXPECT_EQ(v, 5);
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
}

TEST_F(SyncTest, BlockedSenderResumesWhenSpaceFreesAndCountingSemaphoreCounts) {
    g_q = xQueueGenericCreateStatic(1, sizeof(int), g_qs, &g_qb, queueQUEUE_TYPE_BASE);
    task("Sender", 6, [](void*) {
        for(int i = 0; i < 3; i++) {
            xQueueSend(g_q, &i, portMAX_DELAY);
            note("sent " + std::to_string(i));
        }
        vTaskSuspend(nullptr);
    });
    task("Receiver", 5, [](void*) {
        int v;
        for(int i = 0; i < 3; i++) {
            xQueueReceive(g_q, &v, portMAX_DELAY);
            note("got " + std::to_string(v));
        }
        static StaticSemaphore_t cb;
        SemaphoreHandle_t c = xSemaphoreCreateCountingStatic(3, 1, &cb);
        EXPECT_EQ(xSemaphoreGive(c), pdTRUE);
        EXPECT_EQ(xSemaphoreGive(c), pdTRUE);
        EXPECT_EQ(xSemaphoreGive(c), pdFALSE);
        EXPECT_EQ(uxSemaphoreGetCount(c), 3u);
        for(int i = 0; i < 3; i++) EXPECT_EQ(xSemaphoreTake(c, 0), pdTRUE);
        EXPECT_EQ(xSemaphoreTake(c, 0), pdFALSE);
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(events(), (Strings{"sent 0", "sent 1", "got 0", "sent 2", "got 1", "got 2"}));
}

// Low holds the mutex; High waits for it; Medium is ready but must not run ahead of Low.
TEST_F(SyncTest, MutexHolderInheritsTheWaitersPriority) {
    static StaticSemaphore_t mb;
    g_mutex = xSemaphoreCreateMutexStatic(&mb);
    g_low = task("Low", 3, [](void*) {
        xSemaphoreTake(g_mutex, portMAX_DELAY);
        note("low took");
        sim_time_spend_ns(5000000);   // High and Medium wake meanwhile
        note("low at " + std::to_string(uxTaskPriorityGet(nullptr)));
        xSemaphoreGive(g_mutex);
        note("low back at " + std::to_string(uxTaskPriorityGet(nullptr)));
        halt();
    });
    task("High", 7, [](void*) {
        vTaskDelay(1);
        note("high waits");
        xSemaphoreTake(g_mutex, portMAX_DELAY);
        EXPECT_EQ(xSemaphoreGetMutexHolder(g_mutex), xTaskGetCurrentTaskHandle());
        note("high took");
        xSemaphoreGive(g_mutex);
        vTaskSuspend(nullptr);
    });
    task("Medium", 5, [](void*) {
        vTaskDelay(1);
        note("medium ran");
        vTaskSuspend(nullptr);
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(events(),
              (Strings{"low took", "high waits", "low at 7", "high took", "medium ran", "low back at 3"}));
}

TEST_F(SyncTest, InheritedPriorityDropsWhenTheWaiterTimesOut) {
    static StaticSemaphore_t mb;
    g_mutex = xSemaphoreCreateMutexStatic(&mb);
    g_low = task("Low", 3, [](void*) {
        xSemaphoreTake(g_mutex, portMAX_DELAY);
        sim_time_spend_ns(2500000);
        note("low at " + std::to_string(uxTaskPriorityGet(nullptr)));
        sim_time_spend_ns(5000000);
        note("low at " + std::to_string(uxTaskPriorityGet(nullptr)));
        halt();
    });
    task("High", 7, [](void*) {
        vTaskDelay(1);
        note(xSemaphoreTake(g_mutex, 3) == pdFALSE ? "high timed out" : "high took");
        vTaskSuspend(nullptr);
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(events(), (Strings{"low at 7", "high timed out", "low at 3"}));
}

TEST_F(SyncTest, RecursiveMutexCountsTakesAndOnlyTheHolderGives) {
    static StaticSemaphore_t mb;
    g_mutex = xSemaphoreCreateRecursiveMutexStatic(&mb);
    task("Holder", 5, [](void*) {
        EXPECT_EQ(xSemaphoreTakeRecursive(g_mutex, 0), pdTRUE);
        EXPECT_EQ(xSemaphoreTakeRecursive(g_mutex, 0), pdTRUE);
        EXPECT_EQ(xSemaphoreGiveRecursive(g_mutex), pdTRUE);
        EXPECT_EQ(xSemaphoreGetMutexHolder(g_mutex), xTaskGetCurrentTaskHandle());
        vTaskDelay(5);   // Other tries while we still hold it once
        EXPECT_EQ(xSemaphoreGiveRecursive(g_mutex), pdTRUE);
        EXPECT_EQ(xSemaphoreGetMutexHolder(g_mutex), nullptr);
        vTaskSuspend(nullptr);
    });
    task("Other", 4, [](void*) {
        EXPECT_EQ(xSemaphoreGiveRecursive(g_mutex), pdFAIL);
        EXPECT_EQ(xSemaphoreTakeRecursive(g_mutex, 1), pdFALSE);
        EXPECT_EQ(xSemaphoreTakeRecursive(g_mutex, portMAX_DELAY), pdTRUE);
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
}

// Start-up code guards shared state with a mutex before any task runs (the log
// does); the tasks that come later must find it free again.
TEST_F(SyncTest, MutexTakenAndGivenBeforeTheSchedulerIsFreeForTasks) {
    static StaticSemaphore_t mb;
    g_mutex = xSemaphoreCreateMutexStatic(&mb);
    EXPECT_EQ(xSemaphoreTake(g_mutex, 0), pdTRUE);
    EXPECT_EQ(xSemaphoreGetMutexHolder(g_mutex), nullptr);
    EXPECT_EQ(xSemaphoreGive(g_mutex), pdTRUE);
    task("User", 5, [](void*) {
        EXPECT_EQ(xSemaphoreTake(g_mutex, 0), pdTRUE);
        EXPECT_EQ(xSemaphoreGetMutexHolder(g_mutex), xTaskGetCurrentTaskHandle());
        EXPECT_EQ(xSemaphoreGive(g_mutex), pdTRUE);
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
}

// Every blocking call returns its failure value after exactly its timeout.
struct TimeoutCase {
    const char* name;
    void (*setup)();
    long (*wait)(TickType_t ticks);   // returns the call's result
    long failure;
};

const TimeoutCase kTimeoutCases[] = {
    {"queue receive", [] { g_q = xQueueGenericCreateStatic(2, sizeof(int), g_qs, &g_qb, queueQUEUE_TYPE_BASE); },
     [](TickType_t t) -> long { int v; return xQueueReceive(g_q, &v, t); }, errQUEUE_EMPTY},
    {"queue send",
     [] {
         g_q = xQueueGenericCreateStatic(1, sizeof(int), g_qs, &g_qb, queueQUEUE_TYPE_BASE);
         int v = 0;
         xQueueSend(g_q, &v, 0);
     },
     [](TickType_t t) -> long { int v = 1; return xQueueSend(g_q, &v, t); }, errQUEUE_FULL},
    {"semaphore take", [] { g_q = xSemaphoreCreateBinaryStatic(reinterpret_cast<StaticSemaphore_t*>(&g_qb)); },
     [](TickType_t t) -> long { return xSemaphoreTake(g_q, t); }, pdFALSE},
    {"notify wait", [] {}, [](TickType_t t) -> long { return xTaskNotifyWaitIndexed(2, 0, 0, nullptr, t); }, pdFALSE},
    {"event group wait", [] { g_group = xEventGroupCreateStatic(&g_eb); },
     [](TickType_t t) -> long { return long(xEventGroupWaitBits(g_group, 0x3, pdTRUE, pdTRUE, t)); }, 0},
    {"stream receive", [] { g_stream = xStreamBufferCreateStatic(16, 1, g_ss, &g_sb); },
     [](TickType_t t) -> long { uint8_t b[4]; return long(xStreamBufferReceive(g_stream, b, sizeof b, t)); }, 0},
    {"stream send",
     [] {
         g_stream = xStreamBufferCreateStatic(16, 1, g_ss, &g_sb);
         uint8_t fill[16] = {};
         xStreamBufferSend(g_stream, fill, sizeof fill, 0);
     },
     [](TickType_t t) -> long { uint8_t b[4] = {}; return long(xStreamBufferSend(g_stream, b, sizeof b, t)); }, 0},
};

TEST_F(SyncTest, EveryWaitTimesOutWithItsFailureResult) {
    static const TimeoutCase* current;
    for(const TimeoutCase& c : kTimeoutCases) {
        SCOPED_TRACE(c.name);
        events().clear();
        reset(sim_kernel_config_default());
        current = &c;
        task("Waiter", 5, [](void*) {
            current->setup();
            EXPECT_EQ(current->wait(0), current->failure) << "no wait";
            TickType_t t0 = xTaskGetTickCount();
            long r = current->wait(7);
            note(std::to_string(r) + " after " + std::to_string(xTaskGetTickCount() - t0));
            halt();
        });
        EXPECT_EQ(run(), SimKernelEndHalted);
        EXPECT_EQ(events(), Strings{std::to_string(c.failure) + " after 7"});
    }
}

TEST_F(SyncTest, EventGroupWaitsForAnyOrAllAndClearsOnExit) {
    g_group = xEventGroupCreateStatic(&g_eb);
    task("All", 6, [](void*) {
        EventBits_t b = xEventGroupWaitBits(g_group, 0x3, pdTRUE, pdTRUE, portMAX_DELAY);
        note("all " + std::to_string(b));
        vTaskSuspend(nullptr);
    });
    task("Any", 7, [](void*) {
        EventBits_t b = xEventGroupWaitBits(g_group, 0x6, pdFALSE, pdFALSE, portMAX_DELAY);
        note("any " + std::to_string(b));
        vTaskSuspend(nullptr);
    });
    task("Setter", 5, [](void*) {
        xEventGroupSetBits(g_group, 0x1);
        note("set 1");
        xEventGroupSetBits(g_group, 0x2);
        note("left " + std::to_string(xEventGroupGetBits(g_group)));
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(events(), (Strings{"set 1", "any 3", "all 3", "left 0"}));
}

// The reader sleeps until the trigger level is reached, but takes what is there when it asks.
TEST_F(SyncTest, StreamBufferWakesTheReaderAtTheTriggerLevel) {
    g_stream = xStreamBufferCreateStatic(16, 4, g_ss, &g_sb);
    task("Reader", 6, [](void*) {
        uint8_t b[16];
        size_t n = xStreamBufferReceive(g_stream, b, sizeof b, portMAX_DELAY);
        note("read " + std::to_string(n));
        vTaskDelay(2);
        n = xStreamBufferReceive(g_stream, b, sizeof b, 0);
        note("read " + std::to_string(n));
        vTaskSuspend(nullptr);
    });
    task("Writer", 5, [](void*) {
        const uint8_t data[5] = {1, 2, 3, 4, 5};
        for(int i = 0; i < 5; i++) {
            xStreamBufferSend(g_stream, &data[i], 1, 0);
            note("wrote " + std::to_string(i + 1));
        }
        xStreamBufferSend(g_stream, data, 2, 0);
        EXPECT_EQ(xStreamBufferBytesAvailable(g_stream), 3u);
        EXPECT_EQ(xStreamBufferSpacesAvailable(g_stream), 13u);
        vTaskDelay(5);
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(events(), (Strings{"wrote 1", "wrote 2", "wrote 3", "read 4", "wrote 4", "wrote 5", "read 3"}));
}

TEST_F(SyncTest, MessageBufferKeepsMessagesWhole) {
    static StaticMessageBuffer_t mb;
    static uint8_t ms[33];
    g_stream = xStreamBufferGenericCreateStatic(32, 0, pdTRUE, ms, &mb);
    task("A", 5, [](void*) {
        EXPECT_EQ(xStreamBufferSend(g_stream, "hello", 5, 0), 5u);
        EXPECT_EQ(xStreamBufferSend(g_stream, "world!", 6, 0), 6u);
        EXPECT_EQ(xStreamBufferSend(g_stream, "this one is too long", 20, 0), 0u);
        char b[8] = {};
        EXPECT_EQ(xStreamBufferReceive(g_stream, b, 3, 0), 0u);   // too small: the message stays
        EXPECT_EQ(xStreamBufferReceive(g_stream, b, sizeof b, 0), 5u);
        EXPECT_EQ(std::string(b, 5), "hello");
        EXPECT_EQ(xStreamBufferReceive(g_stream, b, sizeof b, 0), 6u);
        EXPECT_EQ(std::string(b, 6), "world!");
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
}

TEST_F(SyncTest, TimersFireOnTheTimerTaskAtTheirTicks) {
    static StaticTimer_t ob, pb;
    static TimerHandle_t once, periodic;
    once = xTimerCreateStatic("once", 10, pdFALSE, (void*)"once",
                              [](TimerHandle_t t) {
                                  EXPECT_EQ(xTaskGetCurrentTaskHandle(), xTimerGetTimerDaemonTaskHandle());
                                  note(std::string((const char*)pvTimerGetTimerID(t)) + " " + tick_str());
                              },
                              &ob);
    periodic = xTimerCreateStatic("periodic", 4, pdTRUE, (void*)"periodic",
                                  [](TimerHandle_t t) {
                                      note(std::string((const char*)pvTimerGetTimerID(t)) + " " + tick_str());
                                      if(xTaskGetTickCount() >= 12) xTimerStop(t, 0);
                                  },
                                  &pb);
    xTimerStart(once, 0);
    xTimerStart(periodic, 0);
    task("A", 5, [](void*) {
        vTaskDelay(30);
        EXPECT_EQ(xTimerIsTimerActive(once), pdFALSE);
        EXPECT_EQ(xTimerIsTimerActive(periodic), pdFALSE);
        xTimerChangePeriod(once, 3, 0);
        vTaskDelay(5);
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(events(), (Strings{"periodic 4", "periodic 8", "once 10", "periodic 12", "once 33"}));
}

TEST_F(SyncTest, CriticalSectionsNestAndDeferTheSwitchToTheOutermostExit) {
    static StaticSemaphore_t sb;
    g_q = xSemaphoreCreateBinaryStatic(&sb);
    task("High", 7, [](void*) {
        xSemaphoreTake(g_q, portMAX_DELAY);
        note("high");
        vTaskSuspend(nullptr);
    });
    task("Low", 5, [](void*) {
        taskENTER_CRITICAL();
        taskENTER_CRITICAL();
        xSemaphoreGive(g_q);
        note("inner");
        taskEXIT_CRITICAL();
        note("outer");
        taskEXIT_CRITICAL();
        note("after");
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(events(), (Strings{"inner", "outer", "high", "after"}));
}

// Low holds the mutex and has inherited High's 7; when High goes away, so does
// the raise, and the ready Medium runs inside the delete.
TEST_F(SyncTest, DeletingTheWaiterDropsTheHoldersInheritedPriority) {
    static StaticSemaphore_t mb;
    static TaskHandle_t high;
    g_mutex = xSemaphoreCreateMutexStatic(&mb);
    g_low = task("Low", 3, [](void*) {
        xSemaphoreTake(g_mutex, portMAX_DELAY);
        sim_time_spend_ns(2500000);   // High blocks on the mutex, Medium wakes
        note("low at " + std::to_string(uxTaskPriorityGet(nullptr)));
        vTaskDelete(high);
        note("low after delete at " + std::to_string(uxTaskPriorityGet(nullptr)));
        halt();
    });
    high = task("High", 7, [](void*) {
        vTaskDelay(1);
        xSemaphoreTake(g_mutex, portMAX_DELAY);
        note("high took");
    });
    task("Medium", 5, [](void*) {
        vTaskDelay(2);
        note("medium ran");
        vTaskSuspend(nullptr);
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(events(), (Strings{"low at 7", "medium ran", "low after delete at 3"}));
}

// A task deleted while it holds a mutex gives it back: the waiter gets it, and a
// task later created in the same control block holds nothing.
TEST_F(SyncTest, DeletingTheHolderGivesTheMutexToItsWaiter) {
    static StaticSemaphore_t mb;
    static StaticTask_t reused;
    static StackType_t reused_stack[256];
    g_mutex = xSemaphoreCreateMutexStatic(&mb);
    g_low = xTaskCreateStatic(
        [](void*) {
            xSemaphoreTake(g_mutex, portMAX_DELAY);
            vTaskSuspend(nullptr);
        },
        "Holder", 256, nullptr, 6, reused_stack, &reused);
    task("Waiter", 5, [](void*) {
        note(xSemaphoreTake(g_mutex, 0) == pdFALSE ? "held" : "free");
        vTaskDelete(g_low);
        EXPECT_EQ(xSemaphoreTake(g_mutex, 10), pdTRUE);
        note("waiter took");
        EXPECT_EQ(xSemaphoreGetMutexHolder(g_mutex), xTaskGetCurrentTaskHandle());
        EXPECT_EQ(xSemaphoreGive(g_mutex), pdTRUE);
        EXPECT_EQ(xSemaphoreTake(g_mutex, 0), pdTRUE);
        g_low = xTaskCreateStatic(
            [](void*) {
                note(xSemaphoreGive(g_mutex) == pdFALSE ? "new task holds nothing" : "new task gave");
                vTaskSuspend(nullptr);
            },
            "Reborn", 256, nullptr, 6, reused_stack, &reused);
        vTaskDelete(g_low);
        note(xSemaphoreGetMutexHolder(g_mutex) == xTaskGetCurrentTaskHandle() ? "still mine" : "lost");
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(events(), (Strings{"held", "waiter took", "new task holds nothing", "still mine"}));
}

// Low gives the mutex and takes it again before High (woken by the give) can run:
// Medium is still blocked on it, so Low must carry Medium's priority from then on.
TEST_F(SyncTest, TakingAMutexOthersStillWaitForRaisesTheNewHolder) {
    static StaticSemaphore_t mb;
    g_mutex = xSemaphoreCreateMutexStatic(&mb);
    g_low = task("Low", 3, [](void*) {
        xSemaphoreTake(g_mutex, portMAX_DELAY);
        sim_time_spend_ns(2500000);   // Medium, then High block on it
        note("low at " + std::to_string(uxTaskPriorityGet(nullptr)));
        vTaskSuspendAll();
        xSemaphoreGive(g_mutex);
        EXPECT_EQ(xSemaphoreTake(g_mutex, 0), pdTRUE);
        note("low took again at " + std::to_string(uxTaskPriorityGet(nullptr)));
        xTaskResumeAll();
        note("low resumed at " + std::to_string(uxTaskPriorityGet(nullptr)));
        halt();
    });
    task("High", 7, [](void*) {
        vTaskDelay(2);
        xSemaphoreTake(g_mutex, portMAX_DELAY);
        note("high took");
    });
    task("Medium", 5, [](void*) {
        vTaskDelay(1);
        xSemaphoreTake(g_mutex, portMAX_DELAY);
        note("medium took");
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(events(), (Strings{"low at 7", "low took again at 5", "low resumed at 7"}));
}

// A timer's callback may use up its tick to just short of the next edge; a timer
// due at that next tick still fires at it, however little of the tick was left.
TEST_F(SyncTest, TimerDueAtTheNextTickFiresAtItAfterALongCallback) {
    static SimTimeNs left_of_tick;
    for(SimTimeNs left : {SimTimeNs(1), SimTimeNs(50), SimTimeNs(120), SimTimeNs(150), SimTimeNs(199),
                          SimTimeNs(350), SimTimeNs(500000)}) {
        SCOPED_TRACE(left);
        left_of_tick = left;
        events().clear();
        reset(sim_kernel_config_default());
        static StaticTimer_t ab, bb;
        TimerHandle_t a = xTimerCreateStatic("A", 5, pdFALSE, nullptr,
                                             [](TimerHandle_t) {
                                                 note("A " + tick_str());
                                                 SimTimeNs now = sim_time_now_ns();
                                                 SimTimeNs edge = (now / 1000000 + 1) * 1000000;
                                                 if(edge - now > left_of_tick) sim_time_spend_ns(edge - now - left_of_tick);
                                             },
                                             &ab);
        TimerHandle_t b = xTimerCreateStatic("B", 6, pdFALSE, nullptr,
                                             [](TimerHandle_t) { note("B " + tick_str()); }, &bb);
        xTimerStart(a, 0);
        xTimerStart(b, 0);
        task("Main", 5, [](void*) {
            vTaskDelay(20);
            halt();
        });
        EXPECT_EQ(run(), SimKernelEndHalted);
        EXPECT_EQ(events(), (Strings{"A 5", "B 6"}));
    }
}
