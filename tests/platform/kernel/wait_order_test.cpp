// Who a kernel object wakes first: the highest-priority waiter, and among
// equal priorities the one that has waited longest. One table row for every
// kind of wait, all driven the same way.
#include "kernel_fixture.h"

using Strings = std::vector<std::string>;
using WaitOrderTest = KernelTest;

namespace {

StaticQueue_t g_queue_block;
uint8_t g_queue_storage[4 * sizeof(int)];
QueueHandle_t g_queue;
StaticSemaphore_t g_semaphore_block;
SemaphoreHandle_t g_semaphore;
StaticEventGroup_t g_group_block;
EventGroupHandle_t g_group;
StaticStreamBuffer_t g_stream_block;
uint8_t g_stream_storage[2];
StreamBufferHandle_t g_stream;

struct WaitKind {
    const char* name;
    void (*set_up)();  // the controller's first step: the object, in the state every waiter blocks on
    void (*wait)();    // a waiter's blocking call
    void (*release)(); // the controller's call that lets waiters through; repeated until all have run
    void (*after)();   // a woken waiter's own step before it ends (a mutex goes back)
};

int g_item = 7;

const WaitKind kKinds[] = {
    {"queue receive",
     [] { g_queue = xQueueGenericCreateStatic(4, sizeof(int), g_queue_storage, &g_queue_block, queueQUEUE_TYPE_BASE); },
     [] {
         int v;
         EXPECT_EQ(xQueueReceive(g_queue, &v, portMAX_DELAY), pdTRUE);
     },
     [] { xQueueSend(g_queue, &g_item, 0); }, nullptr},
    {"queue send to a full queue",
     [] {
         g_queue = xQueueGenericCreateStatic(1, sizeof(int), g_queue_storage, &g_queue_block, queueQUEUE_TYPE_BASE);
         xQueueSend(g_queue, &g_item, 0);
     },
     [] { EXPECT_EQ(xQueueSend(g_queue, &g_item, portMAX_DELAY), pdTRUE); },
     [] {
         int v;
         xQueueReceive(g_queue, &v, 0);
     },
     nullptr},
    {"semaphore take", [] { g_semaphore = xSemaphoreCreateBinaryStatic(&g_semaphore_block); },
     [] { EXPECT_EQ(xSemaphoreTake(g_semaphore, portMAX_DELAY), pdTRUE); }, [] { xSemaphoreGive(g_semaphore); },
     nullptr},
    // The controller holds the mutex; each waiter gives it on to the next.
    {"mutex take",
     [] {
         g_semaphore = xSemaphoreCreateMutexStatic(&g_semaphore_block);
         xSemaphoreTake(g_semaphore, 0);
     },
     [] { EXPECT_EQ(xSemaphoreTake(g_semaphore, portMAX_DELAY), pdTRUE); },
     [] {
         if(xSemaphoreGetMutexHolder(g_semaphore) == xTaskGetCurrentTaskHandle()) xSemaphoreGive(g_semaphore);
     },
     [] { xSemaphoreGive(g_semaphore); }},
    // One set wakes every waiter; they then run in wake order.
    {"event group wait", [] { g_group = xEventGroupCreateStatic(&g_group_block); },
     [] { EXPECT_EQ(xEventGroupWaitBits(g_group, 1, pdFALSE, pdTRUE, portMAX_DELAY) & 1, 1u); },
     [] { xEventGroupSetBits(g_group, 1); }, nullptr},
    {"stream buffer receive",
     [] { g_stream = xStreamBufferGenericCreateStatic(2, 1, pdFALSE, g_stream_storage, &g_stream_block); },
     [] {
         uint8_t b;
         EXPECT_EQ(xStreamBufferReceive(g_stream, &b, 1, portMAX_DELAY), 1u);
     },
     [] {
         const uint8_t b = 1;
         xStreamBufferSend(g_stream, &b, 1, 0);
     },
     nullptr},
    {"stream buffer send to a full buffer",
     [] {
         g_stream = xStreamBufferGenericCreateStatic(2, 1, pdFALSE, g_stream_storage, &g_stream_block);
         const uint8_t b[2] = {1, 2};
         xStreamBufferSend(g_stream, b, 2, 0);
     },
     [] {
         const uint8_t b = 3;
         EXPECT_EQ(xStreamBufferSend(g_stream, &b, 1, portMAX_DELAY), 1u);
     },
     [] {
         uint8_t b;
         xStreamBufferReceive(g_stream, &b, 1, 0);
     },
     nullptr},
};

// Blocking order: the high one arrives after two equal ones, the low one
// before the last equal one.
struct Waiter {
    const char* name;
    UBaseType_t priority;
};
constexpr Waiter kWaiters[] = {{"A", 3}, {"High", 5}, {"B", 3}, {"Low", 2}, {"C", 3}};
const Strings kWakeOrder = {"High", "A", "B", "C", "Low"};
constexpr int kWaiterCount = sizeof kWaiters / sizeof kWaiters[0];

const WaitKind* g_kind;
StaticTask_t g_waiter_blocks[kWaiterCount];
StackType_t g_waiter_stacks[kWaiterCount][1024];

void waiter(void* arg) {
    g_kind->wait();
    note(static_cast<const Waiter*>(arg)->name);
    if(g_kind->after) g_kind->after();
    vTaskSuspend(nullptr);
}

}  // namespace

TEST_F(WaitOrderTest, HighestPriorityFirstThenLongestWaiting) {
    for(const WaitKind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        events().clear();
        reset(sim_kernel_config_default());
        g_kind = &kind;
        task("Controller", 10, [](void*) {
            g_kind->set_up();
            for(int i = 0; i < kWaiterCount; i++) {
                xTaskCreateStatic(waiter, kWaiters[i].name, 1024, const_cast<Waiter*>(&kWaiters[i]),
                                  kWaiters[i].priority, g_waiter_stacks[i], &g_waiter_blocks[i]);
                vTaskDelay(1);  // it runs and blocks before the next one starts
            }
            for(int i = 0; i < kWaiterCount && events().size() < kWakeOrder.size(); i++) {
                g_kind->release();
                vTaskDelay(1);
            }
            halt();
        });
        EXPECT_EQ(run(), SimKernelEndHalted);
        EXPECT_EQ(events(), kWakeOrder);
    }
}
