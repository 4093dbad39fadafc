// The core runtime on the emulated Cortex-M33, started as the device starts it
// (yora_init, a reclaimer thread, the scheduler): threads with return codes and
// reclaiming, message queues between threads, event flags with time-outs, the
// heap's figures, strings, pub-sub, the kernel timer wrapper, and an event
// loop on its own thread with its timers, a subscribed queue, deferred calls
// and custom events.
#include <stdlib.h>
#include <string.h>

#include "FreeRTOS.h"
#include "event_loop.h"
#include "event_loop_timer.h"
#include "pubsub.h"
#include "qemu_board.h"
#include "qemu_test.h"
#include "task.h"
#include "thread.h"
#include "yora.h"
#include "yora_event_flag.h"
#include "yora_message_queue.h"
#include "yora_string.h"
#include "yora_timer.h"

namespace {

void strings_grow_and_format() {
    YoraString* s = yora_string_alloc_printf("%d-%s", 42, "x");
    QEMU_CHECK(strcmp(yora_string_get_cstr(s), "42-x") == 0);
    for(int i = 0; i < 20; i++) yora_string_cat_str(s, "0123456789");
    QEMU_CHECK_EQ(yora_string_size(s), size_t(4 + 200));
    QEMU_CHECK_EQ(yora_string_get_char(s, 203), '9');
    yora_string_free(s);
}

void heap_hands_out_zeroed_blocks_and_takes_them_back() {
    size_t before = xPortGetFreeHeapSize();
    uint8_t* p = static_cast<uint8_t*>(malloc(1000));
    bool zeroed = true;
    for(int i = 0; i < 1000; i++) zeroed = zeroed && p[i] == 0;
    QEMU_CHECK(zeroed);
    QEMU_CHECK(reinterpret_cast<uintptr_t>(p) % 8 == 0);
    QEMU_CHECK(xPortGetFreeHeapSize() <= before - 1000);
    memset(p, 0xA5, 1000);
    free(p);
    QEMU_CHECK_EQ(xPortGetFreeHeapSize(), before);
}

YoraMessageQueue* g_queue;
int32_t producer(void*) {
    for(uint32_t i = 0; i < 5; i++) yora_message_queue_put(g_queue, &i, YoraWaitForever);
    return 7;
}

void message_queue_carries_messages_between_threads_in_order() {
    g_queue = yora_message_queue_alloc(2, sizeof(uint32_t));
    YoraThread* t = yora_thread_alloc_ex("Producer", 1024, producer, nullptr);
    yora_thread_start(t);
    bool in_order = true;
    for(uint32_t i = 0; i < 5; i++) {
        uint32_t got = 99;
        QEMU_CHECK_EQ(yora_message_queue_get(g_queue, &got, 100), YoraStatusOk);
        in_order = in_order && got == i;
    }
    QEMU_CHECK(in_order);
    QEMU_CHECK(yora_thread_join(t));
    QEMU_CHECK_EQ(yora_thread_get_return_code(t), 7);
    QEMU_CHECK_EQ(yora_thread_get_state(t), YoraThreadStateStopped);
    yora_thread_free(t);
    yora_message_queue_free(g_queue);
}

YoraEventFlag* g_flag;
int32_t setter(void*) {
    vTaskDelay(3);
    yora_event_flag_set(g_flag, 0x4);
    return 0;
}

void event_flag_times_out_then_wakes_on_a_set() {
    g_flag = yora_event_flag_alloc();
    TickType_t t0 = xTaskGetTickCount();
    QEMU_CHECK_EQ(yora_event_flag_wait(g_flag, 0x4, YoraFlagWaitAny, 5), uint32_t(YoraFlagErrorTimeout));
    QEMU_CHECK_EQ(xTaskGetTickCount() - t0, TickType_t(5));
    YoraThread* t = yora_thread_alloc_ex("Setter", 1024, setter, nullptr);
    yora_thread_start(t);
    t0 = xTaskGetTickCount();
    QEMU_CHECK_EQ(yora_event_flag_wait(g_flag, 0x4, YoraFlagWaitAny, 100), 0x4u);
    QEMU_CHECK_EQ(xTaskGetTickCount() - t0, TickType_t(3));
    QEMU_CHECK(yora_thread_join(t));
    yora_thread_free(t);
    yora_event_flag_free(g_flag);
}

// Every subscriber gets each message on the publisher's thread, the newest
// first; one that left gets nothing more.
char g_heard[16];
int g_heard_len;
void hear(const void* message, void* context) {
    if(g_heard_len < int(sizeof g_heard) - 2) {
        g_heard[g_heard_len++] = *static_cast<const char*>(context);
        g_heard[g_heard_len++] = *static_cast<const char*>(message);
    }
    g_heard[g_heard_len] = 0;
}

void pubsub_fans_each_message_out_newest_subscriber_first() {
    g_heard_len = 0;
    g_heard[0] = 0;
    YoraPubSub* hub = yora_pubsub_alloc();
    static const char a = 'A', b = 'B';
    YoraPubSubSubscription* first = yora_pubsub_subscribe(hub, hear, const_cast<char*>(&a));
    YoraPubSubSubscription* second = yora_pubsub_subscribe(hub, hear, const_cast<char*>(&b));
    const char one = '1', two = '2';
    yora_pubsub_publish(hub, &one);
    yora_pubsub_unsubscribe(hub, second);
    yora_pubsub_publish(hub, &two);
    yora_pubsub_unsubscribe(hub, first);
    yora_pubsub_publish(hub, &one);
    QEMU_CHECK(strcmp(g_heard, "B1A1A2") == 0);
    yora_pubsub_free(hub);
}

// A periodic timer fires on the kernel's timer task once a period from its
// start; a one-shot fires once; a stopped timer no longer fires.
volatile uint32_t g_fired;
volatile bool g_on_timer_task;
void kernel_timer_fires_on_the_timer_task_once_a_period() {
    g_fired = 0;
    g_on_timer_task = true;
    auto count = [](void*) {
        g_fired = g_fired + 1;
        g_on_timer_task = g_on_timer_task && strcmp(pcTaskGetName(nullptr), "TimersSrv") == 0;
    };
    YoraTimer* periodic = yora_timer_alloc(count, YoraTimerTypePeriodic, nullptr);
    QEMU_CHECK_EQ(yora_timer_start(periodic, 4), YoraStatusOk);
    vTaskDelay(4 * 5 + 2);
    QEMU_CHECK(yora_timer_is_running(periodic));   // the timer task has applied the start
    QEMU_CHECK_EQ(yora_timer_stop(periodic), YoraStatusOk);
    vTaskDelay(10);
    QEMU_CHECK_EQ(g_fired, 5u);
    QEMU_CHECK(!yora_timer_is_running(periodic));
    yora_timer_free(periodic);

    g_fired = 0;
    YoraTimer* once = yora_timer_alloc(count, YoraTimerTypeOnce, nullptr);
    QEMU_CHECK_EQ(yora_timer_start(once, 3), YoraStatusOk);
    vTaskDelay(20);
    QEMU_CHECK_EQ(g_fired, 1u);
    QEMU_CHECK(!yora_timer_is_running(once));
    yora_timer_free(once);
    QEMU_CHECK(g_on_timer_task);
}

// The loop's own thread: a periodic loop timer, a queue it reads when a
// message arrives, deferred calls in their order, custom event bits gathered
// into one call; a producer thread feeds it, the last message stops it.
struct LoopRecord {
    YoraEventLoop* loop;
    YoraMessageQueue* queue;
    uint32_t timer_ticks[8];
    int timer_fired;
    uint32_t received[4];
    int received_count;
    char order[16];
    int order_len;
    uint32_t custom;
    int custom_calls;
    bool all_on_loop_thread;
    YoraThreadId loop_thread;
};
LoopRecord g_loop;

void loop_mark(char c) {
    g_loop.all_on_loop_thread = g_loop.all_on_loop_thread && yora_thread_get_current_id() == g_loop.loop_thread;
    if(g_loop.order_len < int(sizeof g_loop.order) - 1) g_loop.order[g_loop.order_len++] = c;
}

int32_t loop_thread(void*) {
    g_loop.loop_thread = yora_thread_get_current_id();
    g_loop.loop = yora_event_loop_alloc();
    const TickType_t t0 = xTaskGetTickCount();
    static TickType_t start;
    start = t0;
    YoraEventLoopTimer* timer = yora_event_loop_timer_alloc(
        g_loop.loop,
        [](void*) {
            loop_mark('t');
            if(g_loop.timer_fired < 8) g_loop.timer_ticks[g_loop.timer_fired++] = xTaskGetTickCount() - start;
        },
        YoraEventLoopTimerTypePeriodic, nullptr);
    yora_event_loop_timer_start(timer, 5);
    yora_event_loop_subscribe_message_queue(
        g_loop.loop, g_loop.queue, YoraEventLoopEventIn,
        [](YoraEventLoopObject*, void*) {
            uint32_t v;
            while(yora_message_queue_get(g_loop.queue, &v, 0) == YoraStatusOk) {
                loop_mark('q');
                if(g_loop.received_count < 4) g_loop.received[g_loop.received_count++] = v;
                if(v == 3) yora_event_loop_stop(g_loop.loop);
            }
        },
        nullptr);
    yora_event_loop_set_custom_event_callback(
        g_loop.loop,
        [](uint32_t events, void*) {
            loop_mark('c');
            g_loop.custom |= events;
            g_loop.custom_calls++;
        },
        nullptr);
    yora_event_loop_pend_callback(g_loop.loop, [](void*) { loop_mark('1'); }, nullptr);
    yora_event_loop_pend_callback(g_loop.loop, [](void*) { loop_mark('2'); }, nullptr);
    yora_event_loop_run(g_loop.loop);
    yora_event_loop_unsubscribe(g_loop.loop, g_loop.queue);
    yora_event_loop_timer_free(timer);
    yora_event_loop_free(g_loop.loop);
    return 0;
}

int32_t loop_feeder(void*) {
    vTaskDelay(12);   // two loop timer periods
    yora_event_loop_set_custom_event(g_loop.loop, 0x1);
    yora_event_loop_set_custom_event(g_loop.loop, 0x4);   // before the loop's turn: one call
    for(uint32_t i = 1; i <= 3; i++) {
        vTaskDelay(4);
        yora_message_queue_put(g_loop.queue, &i, YoraWaitForever);
    }
    return 0;
}

void event_loop_runs_timers_queue_deferred_and_custom_events_on_its_thread() {
    g_loop = LoopRecord{};
    g_loop.all_on_loop_thread = true;
    g_loop.queue = yora_message_queue_alloc(4, sizeof(uint32_t));
    YoraThread* loop = yora_thread_alloc_ex("Loop", 2048, loop_thread, nullptr);
    YoraThread* feeder = yora_thread_alloc_ex("Feeder", 1024, loop_feeder, nullptr);
    yora_thread_start(loop);
    yora_thread_start(feeder);
    QEMU_CHECK(yora_thread_join(feeder));
    QEMU_CHECK(yora_thread_join(loop));
    yora_thread_free(feeder);
    yora_thread_free(loop);
    yora_message_queue_free(g_loop.queue);
    g_loop.order[g_loop.order_len] = 0;
    // The deferred calls come first and in order, the custom bits in one call.
    QEMU_CHECK(strncmp(g_loop.order, "12tt", 4) == 0);
    QEMU_CHECK_EQ(g_loop.custom, 0x5u);
    QEMU_CHECK_EQ(g_loop.custom_calls, 1);
    QEMU_CHECK_EQ(g_loop.received_count, 3);
    QEMU_CHECK(g_loop.received[0] == 1 && g_loop.received[1] == 2 && g_loop.received[2] == 3);
    // Feeding ends at tick 24: the timer fired at 5, 10, 15 and 20, each on time.
    QEMU_CHECK_EQ(g_loop.timer_fired, 4);
    bool on_time = true;
    for(int i = 0; i < g_loop.timer_fired; i++) on_time = on_time && g_loop.timer_ticks[i] == uint32_t(5 * (i + 1));
    QEMU_CHECK(on_time);
    QEMU_CHECK(g_loop.all_on_loop_thread);
}

constexpr QemuTestCase kCases[] = {
    {"StringsGrowAndFormat", strings_grow_and_format},
    {"HeapHandsOutZeroedBlocksAndTakesThemBack", heap_hands_out_zeroed_blocks_and_takes_them_back},
    {"MessageQueueCarriesMessagesBetweenThreadsInOrder", message_queue_carries_messages_between_threads_in_order},
    {"EventFlagTimesOutThenWakesOnASet", event_flag_times_out_then_wakes_on_a_set},
    {"PubsubFansEachMessageOutNewestSubscriberFirst", pubsub_fans_each_message_out_newest_subscriber_first},
    {"KernelTimerFiresOnTheTimerTaskOnceAPeriod", kernel_timer_fires_on_the_timer_task_once_a_period},
    {"EventLoopRunsTimersQueueDeferredAndCustomEventsOnItsThread",
     event_loop_runs_timers_queue_deferred_and_custom_events_on_its_thread},
};

int32_t runner(void*) { qemu_test_run(kCases, int(sizeof kCases / sizeof kCases[0])); }

// As the device's "Init": start the cases' thread, then reclaim finished threads.
int32_t init(void*) {
    yora_thread_start(yora_thread_alloc_ex("Runner", 4096, runner, nullptr));
    yora_thread_set_current_priority(YoraThreadPriorityHighest);
    yora_background();
}
}  // namespace

int main() {
    yora_init();
    YoraThread* t = yora_thread_alloc_ex("Init", 4096, init, nullptr);
    yora_thread_set_priority(t, YoraThreadPriorityInit);
    yora_thread_start(t);
    yora_run();
    qemu_board_puts("the scheduler did not start\n");
    qemu_board_exit(false);
}
