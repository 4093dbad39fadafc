// The kernel conformance suite, one source for both ports: on the emulated
// Cortex-M33 (our QEMU board) and on the simulated CPU (the host's board stand-in,
// tests/platform/kernel/conformance_board_host.cpp). This file: preemption, turns
// among equals, priority inheritance (and its end when a waiter is deleted),
// time-outs counted in ticks, a wait counted from an earlier tick, interrupts
// from the board's timer waking tasks, FP registers across switches and
// interrupts, timers, stream buffers fed from an interrupt, stacks and the cost
// of a switch; conformance_scheduling.cpp and conformance_objects.cpp hold the
// rest. Each case runs under the runner task and leaves no task behind. Busy
// loops read the tick or spend board time: the simulated CPU moves time at
// kernel and board calls only.
#include <string.h>

#include "FreeRTOS.h"
#include "conformance_support.h"
#include "qemu_board.h"
#include "qemu_test.h"
#include "queue.h"
#include "semphr.h"
#include "stream_buffer.h"
#include "task.h"
#include "timers.h"

using namespace conformance;

namespace {

// --- preemption and turns ----------------------------------------------------------
StaticSemaphore_t g_sem_block;
SemaphoreHandle_t g_sem;

TaskHandle_t g_high;
void give_and_notify_wake_a_higher_task_at_once() {
    g_sem = xSemaphoreCreateBinaryStatic(&g_sem_block);
    g_high = spawn("High", kRunnerPriority + 2, [](void*) {
        xSemaphoreTake(g_sem, portMAX_DELAY);
        log_char('H');
        xTaskNotifyWaitIndexed(0, 0, 0, nullptr, portMAX_DELAY);
        log_char('N');
        finished();
    });
    log_char('a');
    xSemaphoreGive(g_sem);
    log_char('b');
    xTaskNotifyIndexed(g_high, 0, 0, eNoAction);
    log_char('c');
    QEMU_CHECK(wait_done(1));
    QEMU_CHECK_LOG("aHbNc");
    vSemaphoreDelete(g_sem);
}

void equal_priorities_take_turns_on_yield() {
    auto body = [](void* letter) {
        for(int i = 0; i < 3; i++) {
            log_char(char(uintptr_t(letter)));
            taskYIELD();
        }
        finished();
    };
    spawn("A", 5, body, reinterpret_cast<void*>(uintptr_t('A')));
    spawn("B", 5, body, reinterpret_cast<void*>(uintptr_t('B')));
    QEMU_CHECK(wait_done(2));
    QEMU_CHECK_LOG("ABABAB");
}

// Neither yields nor blocks: each is busy for a tick and a half, so only the
// tick ends a turn.
void equals_that_never_yield_take_turns_at_the_tick() {
    auto body = [](void* letter) {
        for(int i = 0; i < 3; i++) {
            log_char(char(uintptr_t(letter)));
            qemu_board_busy_wait_us(1500);
        }
        finished();
    };
    spawn("A", 5, body, reinterpret_cast<void*>(uintptr_t('A')));
    spawn("B", 5, body, reinterpret_cast<void*>(uintptr_t('B')));
    QEMU_CHECK(wait_done(2, 50));
    QEMU_CHECK_LOG("ABABAB");
}

// --- priority inheritance ---------------------------------------------------------
StaticSemaphore_t g_mutex_block;
SemaphoreHandle_t g_mutex;
volatile bool g_stop_spinner;

void holder_lends_priority_and_drops_back() {
    g_mutex = xSemaphoreCreateMutexStatic(&g_mutex_block);
    g_stop_spinner = false;
    TaskHandle_t low = spawn("Low", 3, [](void*) {
        xSemaphoreTake(g_mutex, portMAX_DELAY);
        vTaskDelay(5);   // the high task blocks on the mutex meanwhile
        log_char('L');
        xSemaphoreGive(g_mutex);
        finished();
    });
    vTaskDelay(1);   // Low holds the mutex now
    spawn("High", 7, [](void*) {
        xSemaphoreTake(g_mutex, portMAX_DELAY);
        log_char(xSemaphoreGetMutexHolder(g_mutex) == xTaskGetCurrentTaskHandle() ? 'H' : '?');
        xSemaphoreGive(g_mutex);
        finished();
    });
    vTaskDelay(1);   // High waits for the mutex now
    QEMU_CHECK_EQ(uxTaskPriorityGet(low), UBaseType_t(7));
    // A middle task that never blocks: without inheritance Low would never run again.
    spawn("Middle", 5, [](void*) {
        while(!g_stop_spinner) (void)xTaskGetTickCount();
        log_char('M');
        finished();
    });
    QEMU_CHECK(wait_done(1, 50));   // High, once Low gave the mutex back
    QEMU_CHECK_LOG("LH");
    QEMU_CHECK_EQ(uxTaskPriorityGet(low), UBaseType_t(3));
    g_stop_spinner = true;
    QEMU_CHECK(wait_done(2));   // Middle, then Low
    QEMU_CHECK_LOG("LHM");
}

// The lent priority goes with a deleted waiter, and a ready task between the
// two priorities runs inside the delete; a deleted holder gives its mutex back.
volatile bool g_go;
void deleted_waiter_and_deleted_holder_release_what_they_had() {
    g_mutex = xSemaphoreCreateMutexStatic(&g_mutex_block);
    g_go = false;
    TaskHandle_t low = spawn("Low", 3, [](void*) {
        xSemaphoreTake(g_mutex, portMAX_DELAY);
        while(!g_go) (void)xTaskGetTickCount();
        note_number("low at", uxTaskPriorityGet(nullptr));
        vTaskDelete(g_high);
        note_number("low after the delete at", uxTaskPriorityGet(nullptr));
        count_finished();
        vTaskDelay(portMAX_DELAY);   // still holding the mutex
    });
    vTaskDelay(1);   // Low holds the mutex now
    g_high = spawn("High", 7, [](void*) { xSemaphoreTake(g_mutex, portMAX_DELAY); });
    vTaskDelay(1);   // High waits for it now
    QEMU_CHECK_EQ(uxTaskPriorityGet(low), UBaseType_t(7));
    spawn("Middle", 5, [](void*) {
        note("middle ran");
        finished();
    });
    g_go = true;
    QEMU_CHECK(wait_done(2));
    QEMU_CHECK_LOG("low at 7, middle ran, low after the delete at 3");
    vTaskDelete(low);
    QEMU_CHECK(xSemaphoreTake(g_mutex, 0) == pdTRUE);   // the deleted holder gave it back
    xSemaphoreGive(g_mutex);
}

// (Every blocking call's time-out: conformance_objects.cpp.)
void delays_end_after_exactly_their_ticks() {
    TickType_t t0 = xTaskGetTickCount();
    vTaskDelay(10);
    QEMU_CHECK_EQ(xTaskGetTickCount() - t0, TickType_t(10));
    // A wait counted from an earlier tick ends at that tick's deadline.
    t0 = xTaskGetTickCount();
    vTaskDelay(3);
    uint32_t value = 0;
    QEMU_CHECK(xTaskGenericNotifyWaitFrom(2, 0, 0, &value, t0, 5) == pdFALSE);
    QEMU_CHECK_EQ(xTaskGetTickCount() - t0, TickType_t(5));
    // One whose end has passed only looks, and a notification still ends it.
    t0 = xTaskGetTickCount();
    vTaskDelay(4);
    QEMU_CHECK(xTaskGenericNotifyWaitFrom(2, 0, 0, &value, t0, 3) == pdFALSE);
    QEMU_CHECK_EQ(xTaskGetTickCount() - t0, TickType_t(4));
    xTaskNotifyIndexed(xTaskGetCurrentTaskHandle(), 2, 0, eNoAction);
    QEMU_CHECK(xTaskGenericNotifyWaitFrom(2, 0, 0, &value, t0, 3) == pdTRUE);
}

StaticTimer_t g_timer_block;
volatile uint32_t g_timer_fired;
void auto_reload_timer_fires_once_per_period() {
    g_timer_fired = 0;
    TimerHandle_t timer = xTimerCreateStatic("Every3", 3, pdTRUE, nullptr, [](TimerHandle_t) { g_timer_fired = g_timer_fired + 1; },
                                             &g_timer_block);
    QEMU_CHECK(xTimerStart(timer, 0) == pdPASS);
    vTaskDelay(31);
    xTimerDelete(timer, 0);
    vTaskDelay(1);
    QEMU_CHECK_EQ(g_timer_fired, 10u);
}

// --- interrupts from the board's timer ------------------------------------------------
volatile uint32_t g_sequence, g_isr_mark, g_wakes, g_out_of_order;

void timer_interrupt_wakes_the_waiting_task_first() {
    g_sem = xSemaphoreCreateBinaryStatic(&g_sem_block);
    g_wakes = 0;
    g_out_of_order = 0;
    g_timer_action = [] {
        g_sequence = g_sequence + 1;
        g_isr_mark = g_sequence;
        BaseType_t woken = pdFALSE;
        xSemaphoreGiveFromISR(g_sem, &woken);
        portYIELD_FROM_ISR(woken);
    };
    spawn("Waiter", 12, [](void*) {
        for(int i = 0; i < 10; i++) {
            xSemaphoreTake(g_sem, portMAX_DELAY);
            // Nothing ran between the interrupt and this task.
            g_sequence = g_sequence + 1;
            if(g_sequence != g_isr_mark + 1) g_out_of_order = g_out_of_order + 1;
            g_wakes = g_wakes + 1;
        }
        qemu_board_timer0_stop();
        finished();
    });
    // A low task busy all along: the interrupt lands in it, the waiter runs next.
    g_stop_spinner = false;
    spawn("Busy", 2, [](void*) {
        while(!g_stop_spinner) {
            g_sequence = g_sequence + 1;
            (void)xTaskGetTickCount();
        }
        finished();
    });
    qemu_board_timer0_start(SystemCoreClock / 2000, 0x80);   // every 0.5 ms, inside the kernel's mask
    QEMU_CHECK(wait_done(1, 100));
    g_stop_spinner = true;
    QEMU_CHECK(wait_done(1));
    QEMU_CHECK_EQ(g_wakes, 10u);
    QEMU_CHECK_EQ(g_out_of_order, 0u);
    g_timer_action = nullptr;
    vSemaphoreDelete(g_sem);
}

StaticStreamBuffer_t g_stream_block;
uint8_t g_stream_storage[32];
StreamBufferHandle_t g_stream;
volatile uint8_t g_next_byte;
void stream_buffer_fed_by_an_interrupt_keeps_the_order() {
    g_stream = xStreamBufferCreateStatic(sizeof g_stream_storage - 1, 1, g_stream_storage, &g_stream_block);
    g_next_byte = 0;
    g_timer_action = [] {
        if(g_next_byte >= 40) return;
        uint8_t b = g_next_byte;
        BaseType_t woken = pdFALSE;
        if(xStreamBufferSendFromISR(g_stream, &b, 1, &woken) == 1) g_next_byte = uint8_t(b + 1);
        portYIELD_FROM_ISR(woken);
    };
    qemu_board_timer0_start(SystemCoreClock / 4000, 0x80);
    uint8_t got[40];
    size_t have = 0;
    while(have < sizeof got) {
        size_t n = xStreamBufferReceive(g_stream, got + have, sizeof got - have, 100);
        if(n == 0) break;
        have += n;
    }
    qemu_board_timer0_stop();
    g_timer_action = nullptr;
    QEMU_CHECK_EQ(have, sizeof got);
    bool in_order = true;
    for(size_t i = 0; i < have; i++) in_order = in_order && got[i] == i;
    QEMU_CHECK(in_order);
    vStreamBufferDelete(g_stream);
}

// --- FP registers -------------------------------------------------------------------
// The same sums with and without switches in between: every task's s0-s31 must
// come back as it left them (s16-s31 are live across the yields here, s0-s15
// across the interrupts, which use the FPU too).
float fp_work(float seed, int rounds, bool yield) {
    float a = seed, b = seed * 0.5f, c = seed * 0.25f, d = seed * 2.0f;
    for(int i = 0; i < rounds; i++) {
        a = a * 1.0001f + b;
        b = b * 0.9999f + c;
        c = c * 1.0002f - d * 0.0001f;
        d = d * 0.9998f + a * 0.0001f;
        if(yield) taskYIELD();
    }
    return a + b + c + d;
}

volatile float g_fp_result[2];
volatile float g_isr_fp;
void fp_registers_survive_switches_and_interrupts() {
    g_timer_action = [] { g_isr_fp = g_isr_fp * 1.5f + 0.25f; };
    qemu_board_timer0_start(SystemCoreClock / 20000, 0x80);
    auto body = [](void* index) {
        int me = int(uintptr_t(index));
        g_fp_result[me] = fp_work(1.0f + float(me), 200, true);
        finished();
    };
    spawn("Fp0", 5, body, reinterpret_cast<void*>(uintptr_t(0)));
    spawn("Fp1", 5, body, reinterpret_cast<void*>(uintptr_t(1)));
    QEMU_CHECK(wait_done(2));
    qemu_board_timer0_stop();
    g_timer_action = nullptr;
    QEMU_CHECK(g_fp_result[0] == fp_work(1.0f, 200, false));
    QEMU_CHECK(g_fp_result[1] == fp_work(2.0f, 200, false));
}

// --- stacks ---------------------------------------------------------------------------
volatile UBaseType_t g_high_water[2];
#if defined(KERNEL_CONFORMANCE_ON_HOST)
// The simulated CPU counts host bytes scaled down to the declared stack, and its
// own start-up path on every task thread is deeper than a few target frames.
constexpr uint32_t kDeepFrames = 100;
#else
constexpr uint32_t kDeepFrames = 48;
#endif
// Frames of its own on the real stack (no local whose address escapes, which a
// sanitizer would move off it); the mark is read at the deepest one.
__attribute__((noinline)) UBaseType_t deep_frames(uint32_t n) {
    if(n == 0) return uxTaskGetStackHighWaterMark(nullptr);
    UBaseType_t mark = deep_frames(n - 1);
    __asm__ volatile("" ::: "memory");   // no tail call: every level keeps its frame
    return mark + (n & 0);
}
void high_water_mark_falls_with_stack_use() {
    spawn("Shallow", 5, [](void*) {
        g_high_water[0] = uxTaskGetStackHighWaterMark(nullptr);
        finished();
    });
    spawn("Deep", 5, [](void*) {
        g_high_water[1] = deep_frames(kDeepFrames);
        finished();
    });
    QEMU_CHECK(wait_done(2));
    QEMU_CHECK(g_high_water[1] > 0);
    QEMU_CHECK(g_high_water[1] < g_high_water[0]);
    QEMU_CHECK(g_high_water[0] <= kStackWords);
}

// --- cost of a switch ------------------------------------------------------------------
// QEMU runs with -icount shift=0: one instruction is one nanosecond of its clock,
// and SysTick counts that clock at SystemCoreClock (50 instructions a count here).
// From just before a give to the first instruction of the task it wakes, and the
// whole round (give, switch, the woken task's take until it blocks, switch back),
// averaged over many rounds.
constexpr uint32_t kRounds = 20000;
volatile uint32_t g_before_give;
volatile uint64_t g_give_to_woken_counts;

uint32_t systick_counts_between(uint32_t earlier, uint32_t later) {
    uint32_t reload = SystemCoreClock / configTICK_RATE_HZ;
    return earlier >= later ? earlier - later : earlier + reload - later;   // it counts down
}

void report_switch_cost() {
    g_sem = xSemaphoreCreateBinaryStatic(&g_sem_block);
    g_give_to_woken_counts = 0;
    spawn("Pong", kRunnerPriority + 1, [](void*) {
        for(;;) {
            xSemaphoreTake(g_sem, portMAX_DELAY);
            uint32_t now = qemu_board_systick_value();
            g_give_to_woken_counts = g_give_to_woken_counts + systick_counts_between(g_before_give, now);
        }
    });
    vTaskDelay(1);
    uint32_t reload = SystemCoreClock / configTICK_RATE_HZ;
    TickType_t t0 = xTaskGetTickCount();
    uint32_t v0 = qemu_board_systick_value();
    for(uint32_t i = 0; i < kRounds; i++) {
        g_before_give = qemu_board_systick_value();
        xSemaphoreGive(g_sem);
    }
    uint32_t v1 = qemu_board_systick_value();
    TickType_t t1 = xTaskGetTickCount();
    uint64_t ns_per_count = 1000000000ull / SystemCoreClock;
    uint64_t round_ns = (uint64_t(t1 - t0) * reload + v0 - v1) * ns_per_count;
    uint64_t give_ns = g_give_to_woken_counts * ns_per_count;
    qemu_board_puts("  give to the woken task's first instruction: ");
    qemu_board_put_u32(uint32_t(give_ns / kRounds));
    qemu_board_puts(" instructions; whole round: ");
    qemu_board_put_u32(uint32_t(round_ns / kRounds));
    qemu_board_puts(" instructions\n");
    QEMU_CHECK(round_ns > 0 && give_ns <= round_ns);
}

constexpr QemuTestCase kCases[] = {
    {"GiveAndNotifyWakeAHigherTaskAtOnce", give_and_notify_wake_a_higher_task_at_once},
    {"EqualPrioritiesTakeTurnsOnYield", equal_priorities_take_turns_on_yield},
    {"EqualsThatNeverYieldTakeTurnsAtTheTick", equals_that_never_yield_take_turns_at_the_tick},
    {"HolderLendsPriorityAndDropsBack", holder_lends_priority_and_drops_back},
    {"DeletedWaiterAndDeletedHolderReleaseWhatTheyHad", deleted_waiter_and_deleted_holder_release_what_they_had},
    {"DelaysEndAfterExactlyTheirTicks", delays_end_after_exactly_their_ticks},
    {"AutoReloadTimerFiresOncePerPeriod", auto_reload_timer_fires_once_per_period},
    {"TimerInterruptWakesTheWaitingTaskFirst", timer_interrupt_wakes_the_waiting_task_first},
    {"StreamBufferFedByAnInterruptKeepsTheOrder", stream_buffer_fed_by_an_interrupt_keeps_the_order},
    {"FpRegistersSurviveSwitchesAndInterrupts", fp_registers_survive_switches_and_interrupts},
    {"HighWaterMarkFallsWithStackUse", high_water_mark_falls_with_stack_use},
};
// Last: it leaves the most switches behind it.
constexpr QemuTestCase kLastCase = {"ReportSwitchCost", report_switch_cost};

constexpr int kCaseCount = int(sizeof kCases / sizeof kCases[0]);
QemuTestCase g_all_cases[kCaseCount + 64];

}  // namespace

// Creates the runner task; the caller starts the scheduler.
void kernel_conformance_start() {
    configASSERT(kCaseCount + kSchedulingCaseCount + kObjectCaseCount + 1 <=
                 int(sizeof g_all_cases / sizeof g_all_cases[0]));
    int n = 0;
    for(const QemuTestCase& c : kCases) g_all_cases[n++] = c;
    for(int i = 0; i < kSchedulingCaseCount; i++) g_all_cases[n++] = kSchedulingCases[i];
    for(int i = 0; i < kObjectCaseCount; i++) g_all_cases[n++] = kObjectCases[i];
    g_all_cases[n++] = kLastCase;
    static int count;
    count = n;
    objects_before_scheduler();
    static StaticTask_t runner_block;
    static StackType_t runner_stack[1024];
    xTaskCreateStatic([](void*) { qemu_test_run(g_all_cases, count, reset_case); }, "Runner", 1024, nullptr,
                      kRunnerPriority, runner_stack, &runner_block);
}

#if !defined(KERNEL_CONFORMANCE_ON_HOST)
int main() {
    kernel_conformance_start();
    vTaskStartScheduler();
    qemu_board_puts("the scheduler did not start\n");
    qemu_board_exit(false);
}
#endif
