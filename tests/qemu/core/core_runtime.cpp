// The core runtime on the emulated Cortex-M33, started as the device starts it
// (yora_init, a reclaimer thread, the scheduler): threads with return codes and
// reclaiming, message queues between threads, event flags with time-outs, the
// heap's figures, strings.
#include <stdlib.h>
#include <string.h>

#include "FreeRTOS.h"
#include "qemu_board.h"
#include "qemu_test.h"
#include "task.h"
#include "thread.h"
#include "yora.h"
#include "yora_event_flag.h"
#include "yora_message_queue.h"
#include "yora_string.h"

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

constexpr QemuTestCase kCases[] = {
    {"StringsGrowAndFormat", strings_grow_and_format},
    {"HeapHandsOutZeroedBlocksAndTakesThemBack", heap_hands_out_zeroed_blocks_and_takes_them_back},
    {"MessageQueueCarriesMessagesBetweenThreadsInOrder", message_queue_carries_messages_between_threads_in_order},
    {"EventFlagTimesOutThenWakesOnASet", event_flag_times_out_then_wakes_on_a_set},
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
