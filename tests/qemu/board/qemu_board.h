// Our board on QEMU's mps2-an505 (a Cortex-M33 with the FPU): console and exit
// through semihosting, and the CMSDK timer 0 as an interrupt source for tests.
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {
// The core clock in Hz.
extern uint32_t SystemCoreClock;
// Writes a string on QEMU's standard output.
void qemu_board_puts(const char* text);
void qemu_board_put_u32(uint32_t value);
// Bytes that need not end in a zero (a log handler's), in pieces.
void qemu_board_put_bytes(const void* data, size_t size);
// Files on the host, in QEMU's working directory: a handle, or -1.
int qemu_board_host_file_create(const char* name);
bool qemu_board_host_file_write(int handle, const void* data, size_t size);
bool qemu_board_host_file_close(int handle);
// Ends QEMU with exit status 0 (passed) or 1.
[[noreturn]] void qemu_board_exit(bool passed);
// Timer 0 interrupts every `period` timer cycles (at SystemCoreClock) with the
// given NVIC priority; 0 stops it. Its handler is qemu_board_timer0_handler.
void qemu_board_timer0_start(uint32_t period, uint8_t priority);
void qemu_board_timer0_stop(void);
// Defined by the test that uses the timer; acknowledges the timer itself.
void qemu_board_timer0_handler(void);
// The SysTick counter, counting down from its reload at the core clock.
uint32_t qemu_board_systick_value(void);
// Spends `us` microseconds of device time busy (timer 1, free running), with
// interrupts and the tick going on as they may.
void qemu_board_busy_wait_us(uint32_t us);
}
