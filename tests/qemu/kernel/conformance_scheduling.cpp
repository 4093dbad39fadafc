// Kernel conformance, scheduling: priority changes, a suspended scheduler and
// the ticks it held back, critical sections and the interrupt mask, calls
// from interrupts, task identity (names, local storage, notification indexes).
#include <string.h>

#include "FreeRTOS.h"
#include "conformance_support.h"
#include "event_groups.h"
#include "qemu_board.h"
#include "qemu_test.h"
#include "semphr.h"
#include "task.h"
#include "timers.h"

using namespace conformance;

namespace {
StaticSemaphore_t g_sem_block;
SemaphoreHandle_t g_sem;
TaskHandle_t g_target;

// Raising a task above the caller, or lowering the caller below (or to the
// level of) a ready task, hands over the CPU inside the call.
void priority_changes_switch_inside_the_call() {
    g_target = spawn("Raised", 3, [](void*) {
        note("raised runs");
        finished();
    });
    spawn("Boss", 6, [](void*) {
        vTaskPrioritySet(g_target, 7);
        note("boss after the raise");
        finished();
    });
    QEMU_CHECK(wait_done(2));
    QEMU_CHECK_LOG("raised runs, boss after the raise");
    reset_case();

    spawn("Lowered", 6, [](void*) {
        vTaskPrioritySet(nullptr, 4);
        note("lowered at 4");
        vTaskPrioritySet(nullptr, 3);
        note("lowered at 3");
        finished();
    });
    spawn("Below", 5, [](void*) {
        note("below runs");
        vTaskPrioritySet(nullptr, 3);
        note("below back");
        finished();
    });
    QEMU_CHECK(wait_done(2));
    QEMU_CHECK_LOG("below runs, lowered at 4, below back, lowered at 3");
}

void suspended_scheduler_defers_the_switch_to_resume_all() {
    g_sem = xSemaphoreCreateBinaryStatic(&g_sem_block);
    spawn("High", 7, [](void*) {
        xSemaphoreTake(g_sem, portMAX_DELAY);
        note("high");
        finished();
    });
    spawn("Low", 5, [](void*) {
        vTaskSuspendAll();
        QEMU_CHECK_EQ(xTaskGetSchedulerState(), taskSCHEDULER_SUSPENDED);
        xSemaphoreGive(g_sem);
        note("still low");
        BaseType_t switched = xTaskResumeAll();
        note(switched ? "resume switched" : "resume did not switch");
        finished();
    });
    QEMU_CHECK(wait_done(2));
    QEMU_CHECK_LOG("still low, high, resume switched");
}

// Ticks that fell while the scheduler was suspended end the time slice too:
// the equal task that waited takes its turn as soon as the scheduler resumes.
void ticks_held_back_while_suspended_end_the_slice_at_resume() {
    spawn("A", 5, [](void*) {
        vTaskSuspendAll();
        qemu_board_busy_wait_us(1500);   // a tick is held back
        BaseType_t switched = xTaskResumeAll();
        note(switched ? "A resumed after a switch" : "A resumed without one");
        finished();
    });
    spawn("B", 5, [](void*) {
        note("B");
        finished();
    });
    QEMU_CHECK(wait_done(2));
    QEMU_CHECK_LOG("B, A resumed after a switch");
}

void critical_sections_nest_and_defer_the_switch_to_the_outermost_exit() {
    g_sem = xSemaphoreCreateBinaryStatic(&g_sem_block);
    spawn("High", 7, [](void*) {
        xSemaphoreTake(g_sem, portMAX_DELAY);
        note("high");
        finished();
    });
    spawn("Low", 5, [](void*) {
        taskENTER_CRITICAL();
        taskENTER_CRITICAL();
        xSemaphoreGive(g_sem);
        note("inner");
        taskEXIT_CRITICAL();
        note("outer");
        taskEXIT_CRITICAL();
        note("after");
        finished();
    });
    QEMU_CHECK(wait_done(2));
    QEMU_CHECK_LOG("inner, outer, high, after");
}

// Each way of keeping the kernel's interrupts out holds the timer's line
// pending until it ends; then the handler runs at once and the task it woke
// preempts on the way out.
struct MaskCase {
    const char* name;
    uint32_t (*enter)();
    void (*exit)(uint32_t);
};
const MaskCase kMaskCases[] = {
    {"critical section", [] { taskENTER_CRITICAL(); return uint32_t(0); }, [](uint32_t) { taskEXIT_CRITICAL(); }},
    {"interrupt mask", [] { return ulSetInterruptMask(); }, [](uint32_t m) { vClearInterruptMask(m); }},
};
const MaskCase* g_mask;

void give_from_the_interrupt() {
    note("isr");
    BaseType_t woken = pdFALSE;
    xSemaphoreGiveFromISR(g_sem, &woken);
    portYIELD_FROM_ISR(woken);
}

void masked_interrupt_stays_pending_until_the_mask_ends() {
    for(const MaskCase& mask : kMaskCases) {
        reset_case();
        g_mask = &mask;
        g_sem = xSemaphoreCreateBinaryStatic(&g_sem_block);
        spawn("Waiter", 9, [](void*) {
            xSemaphoreTake(g_sem, portMAX_DELAY);
            note("waiter woke");
            finished();
        });
        spawn("Masker", 5, [](void*) {
            uint32_t m = g_mask->enter();
            timer_interrupt_once_after_us(1000, give_from_the_interrupt);
            qemu_board_busy_wait_us(3000);   // the line rises in here
            note("unmasking");
            g_mask->exit(m);
            note("masker after");
            finished();
        });
        bool ok = QEMU_CHECK(wait_done(2, 20));
        if(!QEMU_CHECK_LOG("unmasking, isr, waiter woke, masker after") || !ok) qemu_test_note(mask.name);
    }
}

// A set from an interrupt is handed to the timer task: it lands only when that
// task runs, not while a task above it is busy.
StaticEventGroup_t g_group_block;
EventGroupHandle_t g_group;
void event_group_set_from_an_interrupt_lands_when_the_timer_task_runs() {
    g_group = xEventGroupCreateStatic(&g_group_block);
    spawn("Busy", 5, [](void*) {
        timer_interrupt_once_after_us(500, [] {
            BaseType_t woken = pdFALSE;
            QEMU_CHECK(xEventGroupSetBitsFromISR(g_group, 0x10, &woken) == pdPASS);
            QEMU_CHECK_EQ(xEventGroupGetBitsFromISR(g_group), EventBits_t(0));
            portYIELD_FROM_ISR(woken);
        });
        qemu_board_busy_wait_us(3000);   // above the timer task: it cannot run yet
        note_number("bits while busy", xEventGroupGetBits(g_group));
        TickType_t t0 = xTaskGetTickCount();
        EventBits_t bits = xEventGroupWaitBits(g_group, 0x10, pdTRUE, pdFALSE, portMAX_DELAY);
        note_number("waited", bits);
        QEMU_CHECK_EQ(xTaskGetTickCount(), t0);   // landed as soon as Busy blocked
        finished();
    });
    QEMU_CHECK(wait_done(1, 20));
    QEMU_CHECK_LOG("bits while busy 0, waited 16");
    vEventGroupDelete(g_group);
}

// From an interrupt, "a higher-priority task was woken" means this call woke
// it: notifying a task that is already ready wakes nobody.
volatile BaseType_t g_first_woke, g_second_woke;
void notify_from_an_interrupt_reports_only_the_wake_it_caused() {
    g_target = spawn("High", 7, [](void*) {
        xTaskNotifyWaitIndexed(0, 0, 0, nullptr, portMAX_DELAY);
        note("high woke");
        finished();
    });
    spawn("Low", 5, [](void*) {
        timer_interrupt_once_after_us(200, [] {
            BaseType_t first = pdFALSE, second = pdFALSE;
            xTaskNotifyIndexedFromISR(g_target, 0, 1, eSetBits, &first);
            xTaskNotifyIndexedFromISR(g_target, 0, 2, eSetBits, &second);
            g_first_woke = first;
            g_second_woke = second;
            portYIELD_FROM_ISR(first || second);
        });
        qemu_board_busy_wait_us(1000);
        note("low after");
        finished();
    });
    QEMU_CHECK(wait_done(2, 20));
    QEMU_CHECK_LOG("high woke, low after");
    QEMU_CHECK_EQ(g_first_woke, pdTRUE);
    QEMU_CHECK_EQ(g_second_woke, pdFALSE);
}

// A task's handle is its static block and stays readable after it deleted
// itself; its two local-storage pointers and three notification indexes are
// each its own.
TaskHandle_t g_worker;
StaticTask_t g_worker_block;
StackType_t g_worker_stack[kStackWords];
volatile bool g_worker_checked;
void task_identity_survives_delete_and_its_slots_are_separate() {
    g_worker_checked = false;
    g_worker = xTaskCreateStatic(
        [](void*) {
            TaskHandle_t self = xTaskGetCurrentTaskHandle();
            static int a, b;
            vTaskSetThreadLocalStoragePointer(self, 0, &a);
            vTaskSetThreadLocalStoragePointer(self, 1, &b);
            QEMU_CHECK(pvTaskGetThreadLocalStoragePointer(nullptr, 0) == &a);
            QEMU_CHECK(pvTaskGetThreadLocalStoragePointer(nullptr, 1) == &b);
            // A notification on index 2 does not end a wait on index 1.
            xTaskNotifyIndexed(self, 2, 0x40, eSetBits);
            uint32_t v = 0;
            QEMU_CHECK(xTaskNotifyWaitIndexed(1, 0, 0, &v, 3) == pdFALSE);
            xTaskNotifyIndexed(self, 1, 0x5, eSetBits);
            QEMU_CHECK(xTaskNotifyWaitIndexed(1, 0, 0xFFFFFFFF, &v, 0) == pdTRUE);
            QEMU_CHECK_EQ(v, 0x5u);
            QEMU_CHECK(xTaskNotifyWaitIndexed(2, 0, 0, &v, 0) == pdTRUE);
            QEMU_CHECK_EQ(v, 0x40u);
            QEMU_CHECK(xTaskNotifyIndexed(self, 0, 9, eSetValueWithoutOverwrite) == pdPASS);
            QEMU_CHECK(xTaskNotifyIndexed(self, 0, 10, eSetValueWithoutOverwrite) == pdFAIL);
            QEMU_CHECK_EQ(ulTaskGenericNotifyValueClear(self, 0, 0xFFFFFFFF), 9u);
            QEMU_CHECK(xTaskGenericNotifyStateClear(self, 0) == pdTRUE);
            g_worker_checked = true;
            count_finished();   // the runner is below: it runs once this task is gone
            vTaskDelete(nullptr);
            note("unreachable");
        },
        "Worker", kStackWords, nullptr, kRunnerPriority + 1, g_worker_stack, &g_worker_block);
    QEMU_CHECK(static_cast<void*>(g_worker) == static_cast<void*>(&g_worker_block));
    QEMU_CHECK(wait_done(1));
    QEMU_CHECK(g_worker_checked);
    QEMU_CHECK_LOG("");
    QEMU_CHECK(strcmp(pcTaskGetName(g_worker), "Worker") == 0);
    QEMU_CHECK(eTaskGetState(g_worker) == eDeleted);
}

void kernel_tasks_have_their_names_and_priorities() {
    QEMU_CHECK(strcmp(pcTaskGetName(xTaskGetIdleTaskHandle()), "(-_-)") == 0);
    QEMU_CHECK_EQ(uxTaskPriorityGet(xTaskGetIdleTaskHandle()), UBaseType_t(0));
    QEMU_CHECK(strcmp(pcTaskGetName(xTimerGetTimerDaemonTaskHandle()), "TimersSrv") == 0);
    QEMU_CHECK_EQ(uxTaskPriorityGet(xTimerGetTimerDaemonTaskHandle()), UBaseType_t(2));
    QEMU_CHECK_EQ(xTaskGetSchedulerState(), taskSCHEDULER_RUNNING);
    QEMU_CHECK(strcmp(pcTaskGetName(nullptr), "Runner") == 0);
}

}  // namespace

const QemuTestCase kSchedulingCases[] = {
    {"PriorityChangesSwitchInsideTheCall", priority_changes_switch_inside_the_call},
    {"SuspendedSchedulerDefersTheSwitchToResumeAll", suspended_scheduler_defers_the_switch_to_resume_all},
    {"TicksHeldBackWhileSuspendedEndTheSliceAtResume", ticks_held_back_while_suspended_end_the_slice_at_resume},
    {"CriticalSectionsNestAndDeferTheSwitchToTheOutermostExit",
     critical_sections_nest_and_defer_the_switch_to_the_outermost_exit},
    {"MaskedInterruptStaysPendingUntilTheMaskEnds", masked_interrupt_stays_pending_until_the_mask_ends},
    {"EventGroupSetFromAnInterruptLandsWhenTheTimerTaskRuns",
     event_group_set_from_an_interrupt_lands_when_the_timer_task_runs},
    {"NotifyFromAnInterruptReportsOnlyTheWakeItCaused", notify_from_an_interrupt_reports_only_the_wake_it_caused},
    {"TaskIdentitySurvivesDeleteAndItsSlotsAreSeparate", task_identity_survives_delete_and_its_slots_are_separate},
    {"KernelTasksHaveTheirNamesAndPriorities", kernel_tasks_have_their_names_and_priorities},
};
const int kSchedulingCaseCount = int(sizeof kSchedulingCases / sizeof kSchedulingCases[0]);
