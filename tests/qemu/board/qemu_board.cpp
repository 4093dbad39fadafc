// QEMU mps2-an505 board: its vector table (the CMSDK timers on lines 3 and 4),
// SystemInit, semihosting and timer 0.
#include "qemu_board.h"

#include <string.h>

#include "startup.h"

extern "C" {
// The emulated board's clock (the timers and SysTick count at it).
uint32_t SystemCoreClock = 20000000;
void SystemInit(void);
void qemu_board_timer0_irq(void);
__attribute__((weak)) void qemu_board_timer0_handler(void) {}
}

namespace {
volatile uint32_t& reg(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }

constexpr uint32_t kCpacr = 0xE000ED88, kVtor = 0xE000ED08;
constexpr uint32_t kNvicIser = 0xE000E100, kNvicIcer = 0xE000E180, kNvicIcpr = 0xE000E280, kNvicIpr = 0xE000E400;
constexpr uint32_t kTimer0 = 0x50000000;   // secure alias of the CMSDK APB timer 0
constexpr uint32_t kTimer1 = 0x50001000;
constexpr uint32_t kTimerCtrl = 0x0, kTimerValue = 0x4, kTimerReload = 0x8, kTimerIntClear = 0xC;
constexpr uint32_t kTimer0Line = 3;

constexpr int kInterruptLines = 96;
using Table = VectorTable<kInterruptLines>;

constexpr Table make_table() {
    Table t = system_vectors<kInterruptLines>();
    t.entries[kSystemVectors - 1 + kTimer0Line] = qemu_board_timer0_irq;
    return t;
}

// ARM semihosting: operation in r0, argument in r1, through BKPT 0xAB.
uint32_t semihost(uint32_t op, uint32_t arg) {
    register uint32_t r0 __asm__("r0") = op;
    register uint32_t r1 __asm__("r1") = arg;
    __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}
constexpr uint32_t kSysOpen = 0x01, kSysClose = 0x02, kSysWrite = 0x05, kSysWrite0 = 0x04, kSysExit = 0x18;
constexpr uint32_t kOpenWriteBinary = 5;  // fopen's "wb"
constexpr uint32_t kApplicationExit = 0x20026, kRunTimeError = 0x20023;
}  // namespace

extern "C" {
extern const Table qemu_vector_table;
__attribute__((section(".isr_vector"), used)) const Table qemu_vector_table = make_table();

void SystemInit(void) {
    reg(kCpacr) |= (3u << 20) | (3u << 22);
    reg(kVtor) = 0x10000000;
    __asm__ volatile("dsb\n\tisb" ::: "memory");
}

void qemu_board_puts(const char* text) { semihost(kSysWrite0, uint32_t(reinterpret_cast<uintptr_t>(text))); }

void qemu_board_put_bytes(const void* data, size_t size) {
    char line[129];
    for(size_t at = 0; at < size; at += sizeof line - 1) {
        const size_t n = size - at < sizeof line - 1 ? size - at : sizeof line - 1;
        memcpy(line, static_cast<const char*>(data) + at, n);
        line[n] = 0;
        qemu_board_puts(line);
    }
}

int qemu_board_host_file_create(const char* name) {
    uint32_t args[3] = {uint32_t(reinterpret_cast<uintptr_t>(name)), kOpenWriteBinary, uint32_t(strlen(name))};
    return int(semihost(kSysOpen, uint32_t(reinterpret_cast<uintptr_t>(args))));
}

bool qemu_board_host_file_write(int handle, const void* data, size_t size) {
    uint32_t args[3] = {uint32_t(handle), uint32_t(reinterpret_cast<uintptr_t>(data)), uint32_t(size)};
    return semihost(kSysWrite, uint32_t(reinterpret_cast<uintptr_t>(args))) == 0;  // bytes not written
}

bool qemu_board_host_file_close(int handle) {
    uint32_t args[1] = {uint32_t(handle)};
    return semihost(kSysClose, uint32_t(reinterpret_cast<uintptr_t>(args))) == 0;
}

void qemu_board_put_u32(uint32_t value) {
    char text[11];
    char* p = text + sizeof text - 1;
    *p = 0;
    do {
        *--p = char('0' + value % 10);
        value /= 10;
    } while(value);
    qemu_board_puts(p);
}

void qemu_board_exit(bool passed) {
    semihost(kSysExit, passed ? kApplicationExit : kRunTimeError);
    for(;;) {
    }
}

void qemu_board_timer0_irq(void) {
    reg(kTimer0 + kTimerIntClear) = 1;
    qemu_board_timer0_handler();
}

void qemu_board_timer0_start(uint32_t period, uint8_t priority) {
    reg(kTimer0 + kTimerCtrl) = 0;
    reg(kTimer0 + kTimerReload) = period;
    reg(kTimer0 + kTimerValue) = period;
    reg(kTimer0 + kTimerIntClear) = 1;
    reinterpret_cast<volatile uint8_t*>(kNvicIpr)[kTimer0Line] = priority;
    reg(kNvicIcpr) = 1u << kTimer0Line;
    reg(kNvicIser) = 1u << kTimer0Line;
    reg(kTimer0 + kTimerCtrl) = (1u << 0) | (1u << 3);   // enable, interrupt enable
}

void qemu_board_timer0_stop(void) {
    reg(kTimer0 + kTimerCtrl) = 0;
    reg(kNvicIcer) = 1u << kTimer0Line;
    reg(kNvicIcpr) = 1u << kTimer0Line;
}

uint32_t qemu_board_systick_value(void) { return reg(0xE000E018); }

void qemu_board_busy_wait_us(uint32_t us) {
    if(!(reg(kTimer1 + kTimerCtrl) & 1)) {
        reg(kTimer1 + kTimerReload) = 0xFFFFFFFF;
        reg(kTimer1 + kTimerValue) = 0xFFFFFFFF;
        reg(kTimer1 + kTimerCtrl) = 1;   // enable, no interrupt
    }
    const uint32_t counts = us * (SystemCoreClock / 1000000);
    const uint32_t start = reg(kTimer1 + kTimerValue);
    // A few dozen instructions between reads: QEMU takes a register read far
    // more slowly than an instruction, and a microsecond is a thousand of them.
    while(start - reg(kTimer1 + kTimerValue) < counts) {
        for(int i = 0; i < 32; i++) __asm__ volatile("nop");
    }
}
}  // extern "C"

// The runtime library's own heap is not the system's: a test image that reached
// for it gets nothing.
extern "C" void* _sbrk(int) { return reinterpret_cast<void*>(-1); }

// A failed kernel assertion ends the run with where it failed (an image that
// links the core runtime gets its crash report instead).
extern "C" __attribute__((weak)) void vAssertCalled(const char* file, int line) {
    qemu_board_puts("FreeRTOS Assert (");
    qemu_board_puts(file);
    qemu_board_puts(":");
    qemu_board_put_u32(uint32_t(line));
    qemu_board_puts(")\n");
    qemu_board_exit(false);
}
