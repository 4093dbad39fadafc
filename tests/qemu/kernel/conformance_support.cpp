/*
 * Gives a test case its statically allocated tasks, a completion count, a text log and a one-shot
 * timer interrupt. Tasks started by spawn() report through a counting semaphore that wait_done()
 * takes from, and their notes build one string to compare. Slots are only handed out upwards, so
 * reset_case() has to run before they can be used again.
 */
#include "conformance_support.h"

#include <string.h>

#include "qemu_board.h"

namespace conformance {
namespace {
constexpr int kSlots = 6;
StaticTask_t g_blocks[kSlots];
StackType_t g_stacks[kSlots][kStackWords];
TaskHandle_t g_tasks[kSlots];
int g_used;

StaticSemaphore_t g_done_block;
SemaphoreHandle_t g_done;

char g_log[256];
int g_log_len;

void (*volatile g_once_action)();
}  // namespace

void (*volatile g_timer_action)();

TaskHandle_t spawn(const char* name, UBaseType_t priority, TaskFunction_t fn, void* arg) {
    configASSERT(g_used < kSlots);
    int slot = g_used++;
    // A task above the caller can run before this returns, so the slot is already claimed and the
    // handle is stored afterwards.
    g_tasks[slot] = xTaskCreateStatic(fn, name, kStackWords, arg, priority, g_stacks[slot], &g_blocks[slot]);
    return g_tasks[slot];
}

bool wait_done(int count, TickType_t ticks) {
    if(!g_done) g_done = xSemaphoreCreateCountingStatic(8, 0, &g_done_block);
    for(int i = 0; i < count; i++)
        if(xSemaphoreTake(g_done, ticks) != pdTRUE) return false;
    return true;
}

void count_finished() {
    if(!g_done) g_done = xSemaphoreCreateCountingStatic(8, 0, &g_done_block);
    xSemaphoreGive(g_done);
}

void finished() {
    count_finished();
    vTaskSuspend(nullptr);
}

void reset_case() {
    // Quiet the timer first, so its interrupt cannot act on tasks or the log during the teardown.
    qemu_board_timer0_stop();
    g_timer_action = nullptr;
    for(int i = 0; i < g_used; i++) {
        if(g_tasks[i] && eTaskGetState(g_tasks[i]) != eDeleted) vTaskDelete(g_tasks[i]);
        g_tasks[i] = nullptr;
    }
    g_used = 0;
    g_log_len = 0;
    g_log[0] = 0;
    // Drain leftover counts, or the next case's wait_done() would return early.
    while(g_done && xSemaphoreTake(g_done, 0) == pdTRUE) {
    }
}

namespace {
// Cuts text off at 255 characters; callers mask interrupts around it.
void append(const char* text) {
    while(*text && g_log_len < int(sizeof g_log) - 1) g_log[g_log_len++] = *text++;
    g_log[g_log_len] = 0;
}
}  // namespace

void log_char(char c) {
    const char text[2] = {c, 0};
    uint32_t mask = ulSetInterruptMask();
    append(text);
    vClearInterruptMask(mask);
}

namespace {
void add_note(const char* text, const char* number) {
    // One mask spans separator, text and number, so an interrupt's note cannot split them.
    uint32_t mask = ulSetInterruptMask();
    if(g_log_len) append(", ");
    append(text);
    if(number) {
        append(" ");
        append(number);
    }
    vClearInterruptMask(mask);
}
}  // namespace

void note(const char* text) { add_note(text, nullptr); }

void note_number(const char* text, uint32_t number) {
    // Ten digits for 4294967295, plus the terminator.
    char digits[11];
    char* p = digits + sizeof digits - 1;
    *p = 0;
    // Fills from the end: 16 stores '6', then '1'; 0 still yields one digit.
    do {
        *--p = char('0' + number % 10);
        number /= 10;
    } while(number);
    add_note(text, p);
}

const char* log_text() { return g_log; }

bool log_is(const char* expected) {
    if(strcmp(g_log, expected) == 0) return true;
    qemu_board_puts("  log:      ");
    qemu_board_puts(g_log);
    qemu_board_puts("\n  expected: ");
    qemu_board_puts(expected);
    qemu_board_puts("\n");
    return false;
}

void timer_interrupt_once_after_us(uint32_t us, void (*action)()) {
    g_once_action = action;
    g_timer_action = [] {
        qemu_board_timer0_stop();
        // Cleared before the action runs, so the action can arm the timer again.
        g_timer_action = nullptr;
        if(g_once_action) g_once_action();
    };
    qemu_board_timer0_start(us * (SystemCoreClock / 1000000), 0x80);
}

}  // namespace conformance

extern "C" void qemu_board_timer0_handler(void) {
    if(conformance::g_timer_action) conformance::g_timer_action();
}
