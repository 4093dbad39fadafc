// Interrupts on the simulated CPU: raised by device events, held while masked or
// inside a critical section, taken in interrupt context, switching on exit.
#include "chip_core.h"
#include "kernel_fixture.h"

using Strings = std::vector<std::string>;
using InterruptTest = KernelTest;

namespace {
constexpr uint32_t kIrq = 7;
StaticSemaphore_t g_sb;
SemaphoreHandle_t g_sem;
SimTimeNs g_taken_at;
SimTimeNs g_unmasked_at;
uint32_t g_exception_seen;

// Takes the time and exception number before anything else, so the tests see the moment of entry.
// Giving the semaphore sets woken when a higher-priority task becomes ready, and the yield then
// switches to it as the handler exits.
void give_from_isr() {
    g_taken_at = sim_time_now_ns();
    g_exception_seen = chip_core_active_exception();
    note("isr");
    BaseType_t woken = pdFALSE;
    xSemaphoreGiveFromISR(g_sem, &woken);
    portYIELD_FROM_ISR(woken);
}

// The time is absolute on the simulated clock, not a delay from now.
void raise_at(SimTimeNs at) {
    sim_event_schedule(at, [](void*) { sim_irq_raise(kIrq); }, nullptr);
}

// Suspends itself at the end because a FreeRTOS task function must not return.
void waiter(void*) {
    xSemaphoreTake(g_sem, portMAX_DELAY);
    note("waiter woke");
    vTaskSuspend(nullptr);
}
}  // namespace

TEST_F(InterruptTest, DeviceEventRaisesAnInterruptThatWakesATaskFromIdle) {
    g_sem = xSemaphoreCreateBinaryStatic(&g_sb);
    sim_irq_attach(kIrq, "TEST_IRQ", give_from_isr);
    EXPECT_STREQ(sim_irq_name(kIrq), "TEST_IRQ");
    raise_at(3500000);
    task("Waiter", 5, [](void*) {
        EXPECT_EQ(chip_core_active_exception(), 0u);
        xSemaphoreTake(g_sem, portMAX_DELAY);
        // Counts in units of 100 us, so 3500000 ns reads as 35 and the small cost of the wake-up
        // does not show.
        note("woke at " + std::to_string(sim_time_now_ns() / 100000));
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(g_exception_seen, 16u + kIrq);
    EXPECT_EQ(g_taken_at, 3500000u);
    EXPECT_EQ(events(), (Strings{"isr", "woke at 35"}));
}

// The three ways of keeping interrupts out: each holds the line pending until it ends,
// then the handler runs at once and the woken task preempts on the way out.
struct MaskCase {
    const char* name;
    // Whatever enter returns is passed to exit. Only the interrupt mask needs it, to restore the
    // earlier mask; the other two return 0 and ignore it.
    uint32_t (*enter)();
    void (*exit)(uint32_t);
};
const MaskCase kMaskCases[] = {
    {"critical section", [] { vPortEnterCritical(); return 0u; }, [](uint32_t) { vPortExitCritical(); }},
    {"interrupt mask", [] { return ulSetInterruptMask(); }, [](uint32_t m) { vClearInterruptMask(m); }},
    {"primask", [] { chip_core_irq_disable(); return 0u; }, [](uint32_t) { chip_core_irq_enable(); }},
};

TEST_F(InterruptTest, MaskedInterruptStaysPendingUntilTheMaskEnds) {
    // Static because a task entry is a plain function pointer, so its lambda cannot capture
    // locals.
    static const MaskCase* current;
    for(const MaskCase& c : kMaskCases) {
        SCOPED_TRACE(c.name);
        events().clear();
        // Each case starts from a fresh kernel, so the semaphore, handler and event have to be set
        // up after this.
        reset(sim_kernel_config_default());
        current = &c;
        g_sem = xSemaphoreCreateBinaryStatic(&g_sb);
        sim_irq_attach(kIrq, "TEST_IRQ", give_from_isr);
        raise_at(1200000);
        // The higher priority lets the waiter block on the semaphore before the masker starts, and
        // makes it preempt the masker as soon as the handler gives.
        task("Waiter", 9, waiter);
        task("Masker", 5, [](void*) {
            uint32_t m = current->enter();
            // Busy for 3 ms, well past the raise at 1.2 ms, so the line is already pending when
            // the mask ends.
            sim_time_spend_ns(3000000);   // the line rises in here
            note("unmasking");
            g_unmasked_at = sim_time_now_ns();
            current->exit(m);
            note("masker after");
            halt();
        });
        EXPECT_EQ(run(), SimKernelEndHalted);
        EXPECT_EQ(events(), (Strings{"unmasking", "isr", "waiter woke", "masker after"}));
        EXPECT_GT(g_unmasked_at, 3000000u);
        // Exact equality also means that no simulated time passes between ending the mask and
        // entering the handler.
        EXPECT_EQ(g_taken_at, g_unmasked_at) << "taken when the mask ended, not when raised";
    }
}

TEST_F(InterruptTest, InterruptOrMaskedTestSeesHandlerContext) {
    static bool in_handler_masked_view, thread_view;
    sim_irq_attach(kIrq, "TEST_IRQ", [] { in_handler_masked_view = chip_core_active_exception() != 0; });
    raise_at(500000);
    task("A", 5, [](void*) {
        thread_view = chip_core_active_exception() != 0 || chip_core_irq_masked();
        // Two ticks of 1 ms leave room for the interrupt at 0.5 ms to run before the halt.
        vTaskDelay(2);
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_TRUE(in_handler_masked_view);
    EXPECT_FALSE(thread_view);
}

TEST_F(InterruptTest, ResetFromAHandlerEndsTheRunAsRestarted) {
    sim_irq_attach(kIrq, "WDG", [] { chip_core_system_reset(); });
    raise_at(2000000);
    task("A", 5, [](void*) {
        // This task never halts, so the reset in the handler is what has to end the run.
        for(;;) vTaskDelay(1);
    });
    EXPECT_EQ(run(), SimKernelEndRestarted);
    EXPECT_EQ(sim_time_now_ns(), 2000000u);
}

TEST_F(InterruptTest, EventsAtTheSameTimeRunInScheduleOrderAndCancelWorks) {
    static std::string order;
    // A static string keeps its contents if the test is repeated in one process.
    order.clear();
    sim_event_schedule(1000, [](void*) { order += "a"; }, nullptr);
    SimEventId gone = sim_event_schedule(1000, [](void*) { order += "x"; }, nullptr);
    sim_event_schedule(1000, [](void*) { order += "b"; }, nullptr);
    sim_event_schedule(500, [](void*) { order += "0"; }, nullptr);
    sim_event_cancel(gone);
    task("A", 5, [](void*) {
        vTaskDelay(1);
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    // The event at 500 comes first although it was scheduled last; a and b share a time and keep
    // their schedule order, and the cancelled x is absent.
    EXPECT_EQ(order, "0ab");
}

// A model that raises its line during a task's register access: the handler has run
// by the time the access returns, before the task's next statement.
TEST_F(InterruptTest, LineRaisedByARegisterAccessIsTakenRightAfterIt) {
    // Volatile makes the task read the flag again after each raise, since the handler changes it
    // between two statements.
    static volatile bool handled;
    handled = false;
    sim_irq_attach(kIrq, "TEST_IRQ", [] { handled = true; });
    task("Driver", 5, [](void*) {
        sim_irq_raise(kIrq);   // what a model does inside a register write
        note(handled ? "handled before the next statement" : "not yet handled");
        taskENTER_CRITICAL();
        // Cleared while the critical section still holds interrupts off, so a true value after the
        // exit can only come from the second raise.
        handled = false;
        sim_irq_raise(kIrq);
        note(handled ? "handled inside a critical section" : "held by the critical section");
        taskEXIT_CRITICAL();
        note(handled ? "handled at exit" : "lost");
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(events(), (Strings{"handled before the next statement", "held by the critical section", "handled at exit"}));
}
