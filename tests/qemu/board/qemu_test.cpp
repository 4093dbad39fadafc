/*
 * Runs a table of test cases in order and reports each on the console. Checks made by a case add
 * to a shared failure count, which the runner clears before the case and reads after it. A failed
 * check returns false but does not stop the body.
 */
#include "qemu_test.h"

#include "qemu_board.h"

namespace {
int g_failures_in_case;
}

bool qemu_test_check(bool ok, const char* what, const char* file, int line) {
    if(ok) return true;
    g_failures_in_case++;
    qemu_board_puts("  check failed: ");
    qemu_board_puts(what);
    qemu_board_puts(" (");
    qemu_board_puts(file);
    qemu_board_puts(":");
    qemu_board_put_u32(uint32_t(line));
    qemu_board_puts(")\n");
    return false;
}

void qemu_test_note(const char* text) {
    qemu_board_puts("  ");
    qemu_board_puts(text);
    qemu_board_puts("\n");
}

void qemu_test_run(const QemuTestCase* cases, int count, void (*after_each)()) {
    uint32_t passed = 0, failed = 0;
    for(int i = 0; i < count; i++) {
        g_failures_in_case = 0;
        qemu_board_puts("[ RUN  ] ");
        qemu_board_puts(cases[i].name);
        qemu_board_puts("\n");
        cases[i].body();
        // Runs before the verdict, so checks failing here count against this case.
        if(after_each) after_each();
        qemu_board_puts(g_failures_in_case ? "[ FAIL ] " : "[  OK  ] ");
        qemu_board_puts(cases[i].name);
        qemu_board_puts("\n");
        if(g_failures_in_case) failed++;
        else passed++;
    }
    qemu_board_put_u32(passed);
    qemu_board_puts(" passed, ");
    qemu_board_put_u32(failed);
    qemu_board_puts(" failed\n");
    // Does not return.
    qemu_board_exit(failed == 0);
}
