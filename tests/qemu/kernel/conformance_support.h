// What the kernel conformance cases share: helper tasks in fixed slots that the
// runner deletes after each case, a "finished" count the runner waits on, a
// log of what tasks and interrupts did, and the board timer's interrupt
// handing off to the running case.
#pragma once
#include <stdint.h>

#include "FreeRTOS.h"
#include "qemu_test.h"
#include "semphr.h"
#include "task.h"

namespace conformance {

constexpr UBaseType_t kRunnerPriority = 10;
constexpr uint32_t kStackWords = 512;

// A helper task in the next free slot.
TaskHandle_t spawn(const char* name, UBaseType_t priority, TaskFunction_t fn, void* arg = nullptr);
// Waits until `count` helpers called finished(), at most `ticks` each.
bool wait_done(int count, TickType_t ticks = 200);
// A helper's last step: counts it as finished and suspends it.
void finished();
// Gives the `finished` count once without suspending (a helper that goes on).
void count_finished();
// Deletes every helper, stops the board timer and empties the log.
void reset_case();

// The log: single characters, or notes separated by ", "; usable from interrupts.
void log_char(char c);
void note(const char* text);
void note_number(const char* text, uint32_t number);   // "text N"
const char* log_text();
// Whether the log reads `expected`; prints both when it does not.
bool log_is(const char* expected);
#define QEMU_CHECK_LOG(expected) qemu_test_check(conformance::log_is(expected), "log is " #expected, __FILE__, __LINE__)

// What the board timer's interrupt does while a case runs (nullptr: nothing).
extern void (*volatile g_timer_action)();
// Timer 0 interrupts once, `us` microseconds from now, inside the kernel's mask,
// and runs `action` there.
void timer_interrupt_once_after_us(uint32_t us, void (*action)());

}  // namespace conformance

struct QemuTestCase;
// The case tables of the suite's other sources, and what one of them must do
// before the scheduler starts.
extern const QemuTestCase kSchedulingCases[];
extern const int kSchedulingCaseCount;
extern const QemuTestCase kObjectCases[];
extern const int kObjectCaseCount;
void objects_before_scheduler();
