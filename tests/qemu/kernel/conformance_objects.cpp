// Kernel conformance, kernel objects: queues, semaphores, mutexes (recursive,
// taken before the scheduler, inheritance that ends with a time-out, a holder
// deleted), event groups, stream and message buffers, software timers, every
// blocking call's time-out, and who a wait wakes first.
#include <string.h>

#include "FreeRTOS.h"
#include "conformance_support.h"
#include "event_groups.h"
#include "qemu_board.h"
#include "qemu_test.h"
#include "queue.h"
#include "semphr.h"
#include "stream_buffer.h"
#include "task.h"
#include "timers.h"

using namespace conformance;

namespace {
// One set of static blocks serves the cases in turn: each creation lays a fresh object over
// whatever was there. Two objects of the same kind cannot live side by side here, so a case that
// needs a second mutex or queue must bring its own block.
StaticQueue_t g_queue_block;
// Bounds the length that make_queue may be given: at most 8 ints. The cases ask for 1 to 4.
uint8_t g_queue_storage[8 * sizeof(int)];
QueueHandle_t g_queue;
StaticSemaphore_t g_sem_block;
SemaphoreHandle_t g_sem;
StaticEventGroup_t g_group_block;
EventGroupHandle_t g_group;
StaticStreamBuffer_t g_stream_block;
// One byte more than the largest capacity asked for, the 32-byte message buffer. The cases also
// count on a buffer created with 16 holding a full 16 bytes.
uint8_t g_stream_storage[33];
StreamBufferHandle_t g_stream;
// The task that holds the mutex in the deletion case, then the one created in its place; a global
// because the waiter that deletes both is a lambda without captures.
TaskHandle_t g_low;

// Storage and control block are shared, so a new queue takes the place of the last one and its
// handle must no longer be used.
QueueHandle_t make_queue(UBaseType_t length) {
    return xQueueGenericCreateStatic(length, sizeof(int), g_queue_storage, &g_queue_block, queueQUEUE_TYPE_BASE);
}

void queue_keeps_order_front_back_and_overwrite() {
    g_queue = make_queue(3);
    int v = 1;
    xQueueSend(g_queue, &v, 0);
    v = 2;
    xQueueSend(g_queue, &v, 0);
    v = 0;
    // 1 and 2 went to the back, so putting 0 in front makes the queue 0, 1, 2, and the receive
    // loop can compare each item with its index.
    xQueueSendToFront(g_queue, &v, 0);
    QEMU_CHECK_EQ(uxQueueMessagesWaiting(g_queue), UBaseType_t(3));
    QEMU_CHECK_EQ(uxQueueSpacesAvailable(g_queue), UBaseType_t(0));
    v = 9;
    // The refused 9 must leave no trace: the receives below still have to see exactly 0, 1, 2.
    QEMU_CHECK(xQueueSend(g_queue, &v, 0) == errQUEUE_FULL);
    for(int want = 0; want < 3; want++) {
        QEMU_CHECK(xQueueReceive(g_queue, &v, 0) == pdTRUE);
        QEMU_CHECK_EQ(v, want);
    }
    vQueueDelete(g_queue);
    // A one-place mailbox: an overwrite replaces what it holds.
    g_queue = make_queue(1);
    v = 4;
    xQueueGenericSend(g_queue, &v, 0, queueOVERWRITE);
    v = 5;
    // The queue already holds 4 and an ordinary send would return errQUEUE_FULL; an overwrite
    // succeeds on a full queue, and the receive must then see 5.
    QEMU_CHECK(xQueueGenericSend(g_queue, &v, 0, queueOVERWRITE) == pdTRUE);
    QEMU_CHECK(xQueueReceive(g_queue, &v, 0) == pdTRUE);
    QEMU_CHECK_EQ(v, 5);
    vQueueDelete(g_queue);
}

// Sender outranks Receiver, so it runs the moment a place frees. It puts 0 and blocks on 1;
// Receiver takes 0, and before it can log that, Sender wakes, logs "sent 1" and blocks on 2. That
// is why each "sent" from 1 on stands before the "got" of the item that made room for it.
void blocked_sender_resumes_when_space_frees_and_a_counting_semaphore_counts() {
    g_queue = make_queue(1);
    spawn("Sender", 6, [](void*) {
        for(int i = 0; i < 3; i++) {
            xQueueSend(g_queue, &i, portMAX_DELAY);
            note_number("sent", uint32_t(i));
        }
        finished();
    });
    spawn("Receiver", 5, [](void*) {
        int v;
        for(int i = 0; i < 3; i++) {
            xQueueReceive(g_queue, &v, portMAX_DELAY);
            note_number("got", uint32_t(v));
        }
        finished();
    });
    QEMU_CHECK(wait_done(2));
    QEMU_CHECK_LOG("sent 0, sent 1, got 0, sent 2, got 1, got 2");
    vQueueDelete(g_queue);

    // Starts at 1 with a ceiling of 3: two gives reach 3, the third is refused without changing
    // the count, and exactly three takes succeed before the fourth fails.
    SemaphoreHandle_t c = xSemaphoreCreateCountingStatic(3, 1, &g_sem_block);
    QEMU_CHECK(xSemaphoreGive(c) == pdTRUE);
    QEMU_CHECK(xSemaphoreGive(c) == pdTRUE);
    QEMU_CHECK(xSemaphoreGive(c) == pdFALSE);
    QEMU_CHECK_EQ(uxSemaphoreGetCount(c), UBaseType_t(3));
    for(int i = 0; i < 3; i++) QEMU_CHECK(xSemaphoreTake(c, 0) == pdTRUE);
    QEMU_CHECK(xSemaphoreTake(c, 0) == pdFALSE);
    vSemaphoreDelete(c);
}

// With a 1 ms tick, High blocks at about tick 1 and lends Low its 7, which Low reads at 2.5 ms.
// High's three ticks run out at about tick 4; it preempts Low to log that, and Low, still holding
// the mutex, must be back at its own 3 when it looks again at 7.5 ms.
void inherited_priority_drops_when_the_waiter_times_out() {
    g_sem = xSemaphoreCreateMutexStatic(&g_sem_block);
    spawn("Low", 3, [](void*) {
        xSemaphoreTake(g_sem, portMAX_DELAY);
        // Busy waiting keeps Low running while it holds the mutex; the length must reach past
        // High's block at tick 1 but end before High's time-out.
        qemu_board_busy_wait_us(2500);   // High blocks on the mutex meanwhile
        note_number("low at", uxTaskPriorityGet(nullptr));
        qemu_board_busy_wait_us(5000);   // and gives up
        note_number("low at", uxTaskPriorityGet(nullptr));
        finished();
    });
    spawn("High", 7, [](void*) {
        vTaskDelay(1);
        note(xSemaphoreTake(g_sem, 3) == pdFALSE ? "high timed out" : "high took");
        finished();
    });
    QEMU_CHECK(wait_done(2));
    QEMU_CHECK_LOG("low at 7, high timed out, low at 3");
}

// Low gives the mutex and takes it again before High (woken by the give) can
// run: Medium still waits for it, so Low carries Medium's priority from then on.
void taking_a_mutex_others_still_wait_for_raises_the_new_holder() {
    // Medium blocks first and lifts Low to 5, then High lifts it to 7. The give drops Low to its
    // own 3 and readies High; the second take finds Medium still queued, hence 5. Once the
    // scheduler resumes, High runs, finds the mutex taken and blocks again, which lifts Low back
    // to 7.
    g_sem = xSemaphoreCreateMutexStatic(&g_sem_block);
    spawn("Low", 3, [](void*) {
        xSemaphoreTake(g_sem, portMAX_DELAY);
        qemu_board_busy_wait_us(2500);   // Medium, then High block on it
        note_number("low at", uxTaskPriorityGet(nullptr));
        // Without this, High would preempt Low right at the give and take the mutex, and the
        // second take would fail.
        vTaskSuspendAll();
        xSemaphoreGive(g_sem);
        QEMU_CHECK(xSemaphoreTake(g_sem, 0) == pdTRUE);
        note_number("low took again at", uxTaskPriorityGet(nullptr));
        xTaskResumeAll();
        note_number("low resumed at", uxTaskPriorityGet(nullptr));
        finished();
    });
    spawn("High", 7, [](void*) {
        vTaskDelay(2);
        xSemaphoreTake(g_sem, portMAX_DELAY);
        note("high took");
    });
    spawn("Medium", 5, [](void*) {
        vTaskDelay(1);
        xSemaphoreTake(g_sem, portMAX_DELAY);
        note("medium took");
    });
    // Waits for Low alone: High and Medium do not report themselves finished.
    QEMU_CHECK(wait_done(1));
    QEMU_CHECK_LOG("low at 7, low took again at 5, low resumed at 7");
}

// Holder's delay of 5 ticks gives the lower-priority Other its turn while one take is outstanding:
// its give is refused, its one-tick take times out, and its endless take succeeds after Holder's
// last give.
void recursive_mutex_counts_takes_and_only_the_holder_gives() {
    g_sem = xSemaphoreCreateRecursiveMutexStatic(&g_sem_block);
    spawn("Holder", 5, [](void*) {
        QEMU_CHECK(xSemaphoreTakeRecursive(g_sem, 0) == pdTRUE);
        QEMU_CHECK(xSemaphoreTakeRecursive(g_sem, 0) == pdTRUE);
        QEMU_CHECK(xSemaphoreGiveRecursive(g_sem) == pdTRUE);
        QEMU_CHECK(xSemaphoreGetMutexHolder(g_sem) == xTaskGetCurrentTaskHandle());
        vTaskDelay(5);   // Other tries while it is still held once
        QEMU_CHECK(xSemaphoreGiveRecursive(g_sem) == pdTRUE);
        // The give readies Other, but Other ranks below Holder and has not run yet. A woken waiter
        // takes the mutex itself when it runs, so at this point nobody holds it.
        QEMU_CHECK(xSemaphoreGetMutexHolder(g_sem) == nullptr);
        finished();
    });
    spawn("Other", 4, [](void*) {
        QEMU_CHECK(xSemaphoreGiveRecursive(g_sem) == pdFAIL);
        QEMU_CHECK(xSemaphoreTakeRecursive(g_sem, 1) == pdFALSE);
        QEMU_CHECK(xSemaphoreTakeRecursive(g_sem, portMAX_DELAY) == pdTRUE);
        note("other took");
        finished();
    });
    QEMU_CHECK(wait_done(2));
    QEMU_CHECK_LOG("other took");
}

// Start-up code guards shared state with a mutex before any task runs (the
// log does); the tasks that come later must find it free again.
StaticSemaphore_t g_early_block;
// Has its own control block, since this mutex must survive from start-up until its case runs while
// other cases reuse g_sem_block.
SemaphoreHandle_t g_early;
// Results are stored at start-up and checked later, inside a running case, so that a failure is
// reported against that case.
bool g_early_took, g_early_held_by_nobody, g_early_gave;
void mutex_taken_and_given_before_the_scheduler_is_free_for_tasks() {
    QEMU_CHECK(g_early_took);
    QEMU_CHECK(g_early_held_by_nobody);
    QEMU_CHECK(g_early_gave);
    QEMU_CHECK(xSemaphoreTake(g_early, 0) == pdTRUE);
    // A task's take must record that task as holder, though the earlier take recorded none.
    QEMU_CHECK(xSemaphoreGetMutexHolder(g_early) == xTaskGetCurrentTaskHandle());
    QEMU_CHECK(xSemaphoreGive(g_early) == pdTRUE);
}

// A task deleted while it holds a mutex gives it back: its waiter gets it, and
// a task later created in the same control block holds nothing.
StaticTask_t g_reused_block;
// Shared with the control block by "Holder" and "Reborn"; the first must be deleted before the
// second is created on top of it.
StackType_t g_reused_stack[kStackWords];
// Holder, at 6, takes the mutex and suspends itself, so nothing but its deletion can free it.
// Waiter, at 5, sees it held, deletes Holder and must then get it within 10 ticks. The second half
// checks that the new task in the same block inherits no claim on the mutex.
void deleting_the_holder_gives_the_mutex_to_its_waiter() {
    g_sem = xSemaphoreCreateMutexStatic(&g_sem_block);
    g_low = xTaskCreateStatic(
        [](void*) {
            xSemaphoreTake(g_sem, portMAX_DELAY);
            vTaskSuspend(nullptr);
        },
        "Holder", kStackWords, nullptr, 6, g_reused_stack, &g_reused_block);
    spawn("Waiter", 5, [](void*) {
        note(xSemaphoreTake(g_sem, 0) == pdFALSE ? "held" : "free");
        vTaskDelete(g_low);
        QEMU_CHECK(xSemaphoreTake(g_sem, 10) == pdTRUE);
        note("waiter took");
        QEMU_CHECK(xSemaphoreGetMutexHolder(g_sem) == xTaskGetCurrentTaskHandle());
        QEMU_CHECK(xSemaphoreGive(g_sem) == pdTRUE);
        // Waiter must hold the mutex while the new task runs; otherwise the refused give below
        // would prove nothing about who the holder is.
        QEMU_CHECK(xSemaphoreTake(g_sem, 0) == pdTRUE);
        g_low = xTaskCreateStatic(
            [](void*) {
                // This task outranks Waiter and so runs during its own creation. Its control block
                // has the same address as the deleted holder's, and its give must still be
                // refused.
                note(xSemaphoreGive(g_sem) == pdFALSE ? "new task holds nothing" : "new task gave");
                vTaskSuspend(nullptr);
            },
            "Reborn", kStackWords, nullptr, 6, g_reused_stack, &g_reused_block);
        vTaskDelete(g_low);
        // Deleting a task that holds nothing must not release a mutex held by another.
        note(xSemaphoreGetMutexHolder(g_sem) == xTaskGetCurrentTaskHandle() ? "still mine" : "lost");
        finished();
    });
    QEMU_CHECK(wait_done(1));
    QEMU_CHECK_LOG("held, waiter took, new task holds nothing, still mine");
    vTaskDelete(g_low);
}

// Every blocking call returns its failure value after exactly its time-out.
struct TimeoutCase {
    // Printed when the row fails, because the check's own text is the same for all rows.
    const char* name;
    void (*set_up)();
    // Results of different types (a status, event bits, a byte count) are brought to long so that
    // one comparison serves every row.
    long (*wait)(TickType_t ticks);   // the call's result
    long failure;
};
// Each set_up leaves the object in a state where the call cannot succeed: empty for a receive or
// take, full for a send. Nothing else acts on it during the wait, so time is the one thing that
// can end the call.
const TimeoutCase kTimeoutCases[] = {
    {"queue receive", [] { g_queue = make_queue(2); },
     [](TickType_t t) -> long {
         int v;
         return xQueueReceive(g_queue, &v, t);
     },
     errQUEUE_EMPTY},
    {"queue send",
     [] {
         g_queue = make_queue(1);
         int v = 0;
         xQueueSend(g_queue, &v, 0);
     },
     [](TickType_t t) -> long {
         int v = 1;
         return xQueueSend(g_queue, &v, t);
     },
     errQUEUE_FULL},
    {"semaphore take", [] { g_sem = xSemaphoreCreateBinaryStatic(&g_sem_block); },
     [](TickType_t t) -> long { return xSemaphoreTake(g_sem, t); }, pdFALSE},
    {"notify wait", [] {}, [](TickType_t t) -> long { return xTaskNotifyWaitIndexed(2, 0, 0, nullptr, t); }, pdFALSE},
    {"event group wait", [] { g_group = xEventGroupCreateStatic(&g_group_block); },
     [](TickType_t t) -> long { return long(xEventGroupWaitBits(g_group, 0x3, pdTRUE, pdTRUE, t)); }, 0},
    {"stream receive", [] { g_stream = xStreamBufferCreateStatic(16, 1, g_stream_storage, &g_stream_block); },
     [](TickType_t t) -> long {
         uint8_t b[4];
         return long(xStreamBufferReceive(g_stream, b, sizeof b, t));
     },
     0},
    {"stream send",
     [] {
         g_stream = xStreamBufferCreateStatic(16, 1, g_stream_storage, &g_stream_block);
         // The buffer has to be completely full. With even one byte free, the send would write a
         // part of its data and return a count other than 0.
         uint8_t fill[16] = {};
         xStreamBufferSend(g_stream, fill, sizeof fill, 0);
     },
     [](TickType_t t) -> long {
         uint8_t b[4] = {};
         return long(xStreamBufferSend(g_stream, b, sizeof b, t));
     },
     0},
};

void every_wait_times_out_with_its_failure_result() {
    for(const TimeoutCase& c : kTimeoutCases) {
        c.set_up();
        // A zero time-out has to give the same failure value as a real one; the second call then
        // also measures the wait, which must be 7 ticks, neither 6 nor 8.
        bool at_once = c.wait(0) == c.failure;
        TickType_t t0 = xTaskGetTickCount();
        bool failed = c.wait(7) == c.failure;
        TickType_t waited = xTaskGetTickCount() - t0;
        if(!QEMU_CHECK(at_once && failed && waited == 7)) qemu_test_note(c.name);
    }
}

// Setting 0x1 satisfies neither waiter: All needs both bits of 0x3, and 0x1 is not in Any's 0x6.
// Setting 0x2 satisfies both at once. Any runs first by priority and reports the whole value 3,
// although it asked about 0x6; All also gets 3, and its clear-on-exit leaves 0.
void event_group_waits_for_any_or_all_and_clears_on_exit() {
    g_group = xEventGroupCreateStatic(&g_group_block);
    spawn("All", 6, [](void*) {
        note_number("all", xEventGroupWaitBits(g_group, 0x3, pdTRUE, pdTRUE, portMAX_DELAY));
        finished();
    });
    spawn("Any", 7, [](void*) {
        note_number("any", xEventGroupWaitBits(g_group, 0x6, pdFALSE, pdFALSE, portMAX_DELAY));
        finished();
    });
    spawn("Setter", 5, [](void*) {
        xEventGroupSetBits(g_group, 0x1);
        note("set 1");
        xEventGroupSetBits(g_group, 0x2);
        note_number("left", xEventGroupGetBits(g_group));
        finished();
    });
    QEMU_CHECK(wait_done(3));
    QEMU_CHECK_LOG("set 1, any 3, all 3, left 0");
    vEventGroupDelete(g_group);
}

// The reader sleeps until the trigger level is reached, but takes what is
// there when it asks.
void stream_buffer_wakes_the_reader_at_the_trigger_level() {
    // Capacity 16, trigger level 4. Three single bytes leave Reader asleep; the fourth wakes it,
    // and as it outranks Writer, "read 4" comes before "wrote 4".
    g_stream = xStreamBufferCreateStatic(16, 4, g_stream_storage, &g_stream_block);
    spawn("Reader", 6, [](void*) {
        uint8_t b[16];
        note_number("read", uint32_t(xStreamBufferReceive(g_stream, b, sizeof b, portMAX_DELAY)));
        // Keeps Reader away while Writer adds the fifth byte and two more, so that 3 bytes lie
        // there with 13 places free.
        vTaskDelay(2);
        // Three bytes are below the trigger level, yet a receive that does not wait returns them.
        note_number("read", uint32_t(xStreamBufferReceive(g_stream, b, sizeof b, 0)));
        finished();
    });
    spawn("Writer", 5, [](void*) {
        const uint8_t data[5] = {1, 2, 3, 4, 5};
        for(int i = 0; i < 5; i++) {
            xStreamBufferSend(g_stream, &data[i], 1, 0);
            note_number("wrote", uint32_t(i + 1));
        }
        xStreamBufferSend(g_stream, data, 2, 0);
        QEMU_CHECK_EQ(xStreamBufferBytesAvailable(g_stream), size_t(3));
        QEMU_CHECK_EQ(xStreamBufferSpacesAvailable(g_stream), size_t(13));
        finished();
    });
    QEMU_CHECK(wait_done(2));
    QEMU_CHECK_LOG("wrote 1, wrote 2, wrote 3, read 4, wrote 4, wrote 5, read 3");
    vStreamBufferDelete(g_stream);
}

void message_buffer_keeps_messages_whole() {
    g_stream = xStreamBufferGenericCreateStatic(32, 0, pdTRUE, g_stream_storage, &g_stream_block);
    QEMU_CHECK_EQ(xStreamBufferSend(g_stream, "hello", 5, 0), size_t(5));
    QEMU_CHECK_EQ(xStreamBufferSend(g_stream, "world!", 6, 0), size_t(6));
    // The two payloads alone would leave 32 - 11 = 21 bytes, enough for these 20. The length
    // stored along with each message uses that up, so the message is refused whole instead of
    // being cut.
    QEMU_CHECK_EQ(xStreamBufferSend(g_stream, "this one is too long", 20, 0), size_t(0));
    char b[8] = {};
    QEMU_CHECK_EQ(xStreamBufferReceive(g_stream, b, 3, 0), size_t(0));   // too small: the message stays
    QEMU_CHECK_EQ(xStreamBufferReceive(g_stream, b, sizeof b, 0), size_t(5));
    QEMU_CHECK(memcmp(b, "hello", 5) == 0);
    QEMU_CHECK_EQ(xStreamBufferReceive(g_stream, b, sizeof b, 0), size_t(6));
    QEMU_CHECK(memcmp(b, "world!", 6) == 0);
    vStreamBufferDelete(g_stream);
}

// Timers run on the timer task, each at its tick counted from its start; a
// period changed after a one-shot fired starts it again.
StaticTimer_t g_once_block, g_periodic_block;
TimerHandle_t g_once, g_periodic;
// Read just before the timers start; the ticks in the log count from here.
TickType_t g_t0;
// The periodic timer fires at 4, 8 and 12 and stops itself there; the one-shot fires at 10. At
// tick 30 both are idle, and the new period of 3 starts the one-shot again, which gives 33.
void timers_fire_on_the_timer_task_at_their_ticks() {
    spawn("Starter", 5, [](void*) {
        // The timer's ID carries its name, so the callback can log it without captures.
        g_once = xTimerCreateStatic("once", 10, pdFALSE, const_cast<char*>("once"),
                                    [](TimerHandle_t t) {
                                        QEMU_CHECK(xTaskGetCurrentTaskHandle() == xTimerGetTimerDaemonTaskHandle());
                                        note_number(static_cast<const char*>(pvTimerGetTimerID(t)),
                                                    xTaskGetTickCount() - g_t0);
                                    },
                                    &g_once_block);
        g_periodic = xTimerCreateStatic("periodic", 4, pdTRUE, const_cast<char*>("periodic"),
                                        [](TimerHandle_t t) {
                                            TickType_t at = xTaskGetTickCount() - g_t0;
                                            note_number(static_cast<const char*>(pvTimerGetTimerID(t)), at);
                                            // The stop goes through the queue that this very task
                                            // empties, so the call must not wait for room in it:
                                            // hence the time-out of 0.
                                            if(at >= 12) xTimerStop(t, 0);
                                        },
                                        &g_periodic_block);
        g_t0 = xTaskGetTickCount();
        xTimerStart(g_once, 0);
        xTimerStart(g_periodic, 0);
        vTaskDelay(30);
        QEMU_CHECK(xTimerIsTimerActive(g_once) == pdFALSE);
        QEMU_CHECK(xTimerIsTimerActive(g_periodic) == pdFALSE);
        // On an idle timer a change of period also acts as a start; no xTimerStart is needed.
        xTimerChangePeriod(g_once, 3, 0);
        vTaskDelay(5);
        finished();
    });
    QEMU_CHECK(wait_done(1, 100));
    QEMU_CHECK_LOG("periodic 4, periodic 8, once 10, periodic 12, once 33");
    xTimerDelete(g_once, 0);
    xTimerDelete(g_periodic, 0);
    // Deletion is a command to the timer task too; the pause lets it be carried out before the
    // case returns.
    vTaskDelay(1);
}

// Who a kernel object wakes first: the highest-priority waiter, and among
// equal priorities the one that has waited longest. One row for every kind of
// wait, all driven the same way by the runner.
struct WaitKind {
    const char* name;
    void (*set_up)();    // the object, in the state every waiter blocks on
    void (*wait)();      // a waiter's blocking call
    void (*release)();   // what lets waiters through; repeated until all have run
    // Null for the kinds where a woken waiter has nothing to hand on.
    void (*after)();     // a woken waiter's own step before it ends (a mutex goes back)
};
// Its value does not matter to the order; it gives the sending rows something to send.
int g_item = 7;
const WaitKind kKinds[] = {
    {"queue receive", [] { g_queue = make_queue(4); },
     [] {
         int v;
         QEMU_CHECK(xQueueReceive(g_queue, &v, portMAX_DELAY) == pdTRUE);
     },
     [] { xQueueSend(g_queue, &g_item, 0); }, nullptr},
    {"queue send to a full queue",
     [] {
         g_queue = make_queue(1);
         xQueueSend(g_queue, &g_item, 0);
     },
     [] { QEMU_CHECK(xQueueSend(g_queue, &g_item, portMAX_DELAY) == pdTRUE); },
     [] {
         int v;
         xQueueReceive(g_queue, &v, 0);
     },
     nullptr},
    {"semaphore take", [] { g_sem = xSemaphoreCreateBinaryStatic(&g_sem_block); },
     [] { QEMU_CHECK(xSemaphoreTake(g_sem, portMAX_DELAY) == pdTRUE); }, [] { xSemaphoreGive(g_sem); }, nullptr},
    // The runner holds the mutex; each waiter gives it on to the next.
    {"mutex take",
     [] {
         g_sem = xSemaphoreCreateMutexStatic(&g_sem_block);
         // Taken by the runner itself, so that all five waiters block until its first release.
         xSemaphoreTake(g_sem, 0);
     },
     [] { QEMU_CHECK(xSemaphoreTake(g_sem, portMAX_DELAY) == pdTRUE); },
     [] {
         // Release is called again until all have run, but after the first time the mutex belongs
         // to the waiters, who pass it on themselves; the runner must not give what it no longer
         // holds.
         if(xSemaphoreGetMutexHolder(g_sem) == xTaskGetCurrentTaskHandle()) xSemaphoreGive(g_sem);
     },
     [] { xSemaphoreGive(g_sem); }},
    // One set wakes every waiter; they then run in wake order.
    {"event group wait", [] { g_group = xEventGroupCreateStatic(&g_group_block); },
     [] { QEMU_CHECK_EQ(xEventGroupWaitBits(g_group, 1, pdFALSE, pdTRUE, portMAX_DELAY) & 1, EventBits_t(1)); },
     [] { xEventGroupSetBits(g_group, 1); }, nullptr},
    {"stream buffer receive",
     [] { g_stream = xStreamBufferGenericCreateStatic(2, 1, pdFALSE, g_stream_storage, &g_stream_block); },
     [] {
         uint8_t b;
         QEMU_CHECK_EQ(xStreamBufferReceive(g_stream, &b, 1, portMAX_DELAY), size_t(1));
     },
     [] {
         const uint8_t b = 1;
         xStreamBufferSend(g_stream, &b, 1, 0);
     },
     nullptr},
    {"stream buffer send to a full buffer",
     [] {
         g_stream = xStreamBufferGenericCreateStatic(2, 1, pdFALSE, g_stream_storage, &g_stream_block);
         // Two bytes fill the two-byte buffer; each release then takes one out and makes room for
         // one sender.
         const uint8_t b[2] = {1, 2};
         xStreamBufferSend(g_stream, b, 2, 0);
     },
     [] {
         const uint8_t b = 3;
         QEMU_CHECK_EQ(xStreamBufferSend(g_stream, &b, 1, portMAX_DELAY), size_t(1));
     },
     [] {
         uint8_t b;
         // Takes a single byte, so that one release lets one waiter through and the wake order
         // shows in the log.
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
// The expected order follows from the table: High by its 5, then A, B and C at 3 in order of
// arrival, and Low at 2 last although it blocked before C.
constexpr Waiter kWaiters[] = {{"A", 3}, {"High", 5}, {"B", 3}, {"Low", 2}, {"C", 3}};
constexpr int kWaiterCount = sizeof kWaiters / sizeof kWaiters[0];
// Tells the waiters which row is running: their one argument is already used for the Waiter entry.
const WaitKind* g_kind;

void highest_priority_first_then_longest_waiting() {
    for(const WaitKind& kind : kKinds) {
        // Every row logs the same five names, so each must begin afresh.
        reset_case();
        g_kind = &kind;
        kind.set_up();
        for(const Waiter& w : kWaiters) {
            spawn(w.name, w.priority, [](void* arg) {
                g_kind->wait();
                // Logged before the waiter's own step, so that its name is in the log before the
                // mutex goes to the next one.
                note(static_cast<const Waiter*>(arg)->name);
                if(g_kind->after) g_kind->after();
                finished();
            }, const_cast<Waiter*>(&w));
            vTaskDelay(1);   // it runs and blocks before the next one starts
        }
        int woken = 0;
        for(int i = 0; i < kWaiterCount && woken < kWaiterCount; i++) {
            // A queue lets one waiter through per release and needs five rounds; an event group
            // wakes all five in the first. The inner loop counts however many finish, and the
            // bound of five rounds keeps a lost wake-up from looping for ever.
            kind.release();
            while(wait_done(1, 1)) woken++;
        }
        bool ok = QEMU_CHECK_EQ(woken, kWaiterCount);
        // The log check stands first so that it runs even when the count was wrong; the row's name
        // is printed once if either failed.
        if(!QEMU_CHECK_LOG("High, A, B, C, Low") || !ok) qemu_test_note(kind.name);
    }
}

}  // namespace

// Has to run before the scheduler starts and before the matching case, which takes g_early without
// creating it.
void objects_before_scheduler() {
    g_early = xSemaphoreCreateMutexStatic(&g_early_block);
    g_early_took = xSemaphoreTake(g_early, 0) == pdTRUE;
    // No task is running that could be recorded as holder, so a taken mutex must still name none.
    g_early_held_by_nobody = xSemaphoreGetMutexHolder(g_early) == nullptr;
    // The give must be accepted although no holder is recorded; if it were refused, the mutex
    // would stay taken and the first task to want it would block.
    g_early_gave = xSemaphoreGive(g_early) == pdTRUE;
}

// Cases run in table order. A const at namespace scope is local to its file unless declared extern
// beforehand, so the runner's access depends on such a declaration.
const QemuTestCase kObjectCases[] = {
    {"QueueKeepsOrderFrontBackAndOverwrite", queue_keeps_order_front_back_and_overwrite},
    {"BlockedSenderResumesWhenSpaceFreesAndACountingSemaphoreCounts",
     blocked_sender_resumes_when_space_frees_and_a_counting_semaphore_counts},
    {"InheritedPriorityDropsWhenTheWaiterTimesOut", inherited_priority_drops_when_the_waiter_times_out},
    {"TakingAMutexOthersStillWaitForRaisesTheNewHolder", taking_a_mutex_others_still_wait_for_raises_the_new_holder},
    {"RecursiveMutexCountsTakesAndOnlyTheHolderGives", recursive_mutex_counts_takes_and_only_the_holder_gives},
    {"MutexTakenAndGivenBeforeTheSchedulerIsFreeForTasks",
     mutex_taken_and_given_before_the_scheduler_is_free_for_tasks},
    {"DeletingTheHolderGivesTheMutexToItsWaiter", deleting_the_holder_gives_the_mutex_to_its_waiter},
    {"EveryWaitTimesOutWithItsFailureResult", every_wait_times_out_with_its_failure_result},
    {"EventGroupWaitsForAnyOrAllAndClearsOnExit", event_group_waits_for_any_or_all_and_clears_on_exit},
    {"StreamBufferWakesTheReaderAtTheTriggerLevel", stream_buffer_wakes_the_reader_at_the_trigger_level},
    {"MessageBufferKeepsMessagesWhole", message_buffer_keeps_messages_whole},
    {"TimersFireOnTheTimerTaskAtTheirTicks", timers_fire_on_the_timer_task_at_their_ticks},
    {"HighestPriorityFirstThenLongestWaiting", highest_priority_first_then_longest_waiting},
};
// Computed from the table, so a new row needs no change here.
const int kObjectCaseCount = int(sizeof kObjectCases / sizeof kObjectCases[0]);
