// A small test runner for images on the QEMU board: named cases, checks that
// report file and line, and the closing "N passed, N failed" line; the exit
// status says whether every case passed.
#pragma once
#include <stdint.h>

struct QemuTestCase {
    const char* name;
    void (*body)();
};

// Records a failed check of the running case (and goes on).
bool qemu_test_check(bool ok, const char* what, const char* file, int line);
#define QEMU_CHECK(x) qemu_test_check((x), #x, __FILE__, __LINE__)
#define QEMU_CHECK_EQ(a, b) qemu_test_check((a) == (b), #a " == " #b, __FILE__, __LINE__)

// Runs the cases in order (with `after_each`, when given, after every one),
// prints the result line and ends QEMU.
[[noreturn]] void qemu_test_run(const QemuTestCase* cases, int count, void (*after_each)() = nullptr);
void qemu_test_note(const char* text);   // a line of the running case's own output
