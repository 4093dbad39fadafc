/*
 * Drives the chip's serial ports through a table of per-port records that exist only between init
 * and deinit. Port calls such as tx and set_config look the record up by the handle's id and crash
 * when there is none, so init must come first, whereas deinit without a record just returns.
 * Settings made under a guard have an enabled port suspended and resumed around them. Transmission
 * polls the FIFO from the calling thread, while received bytes raise an interrupt that finds its
 * record through the handle and passes the events to the port's callback.
 */
#include "yora_hal_serial.h"

#include <stdlib.h>

#include "base.h"
#include "check.h"
#include "chip_core.h"
#include "chip_gpio.h"
#include "chip_usart.h"
#include "kernel.h"
#include "yora_hal_bus.h"
#include "yora_hal_interrupt.h"

namespace {

struct Pin {
    ChipGpioPort port;
    uint8_t pin;
};

// A null pin means the signal is not routed: pin_set skips it, and set_hw_flow_control has no
// effect unless both rts and cts are present. One alternate number serves all pins of the port.
struct SerialResource {
    ChipUsart periph;
    uint8_t alternate;
    const Pin* tx;
    const Pin* rx;
    const Pin* rts;
    const Pin* cts;
};

constexpr Pin gpio_usart1_tx{ChipGpioPortB, 6};
constexpr Pin gpio_usart1_rx{ChipGpioPortB, 7};
constexpr Pin gpio_usart1_rts{ChipGpioPortB, 3};
constexpr Pin gpio_usart1_cts{ChipGpioPortB, 4};
constexpr Pin gpio_usart2_tx{ChipGpioPortA, 2};
constexpr Pin gpio_usart2_rx{ChipGpioPortA, 3};
constexpr Pin gpio_log_usart_tx{ChipGpioPortC, 3};
constexpr Pin gpio_log_usart_rx{ChipGpioPortC, 2};

// Indexed by YoraHalSerialId, so the rows must keep that enum's order. For the rows without pins,
// init still sets up the registers but configures no pin.
constexpr SerialResource yora_hal_serial_resources[YoraHalSerialIdMax] = {
    {ChipUsart1, 7, &gpio_usart1_tx, &gpio_usart1_rx, &gpio_usart1_rts, &gpio_usart1_cts},
    {ChipUsart2, 7, &gpio_usart2_tx, &gpio_usart2_rx, nullptr, nullptr},
    {ChipUsart3, 7, nullptr, nullptr, nullptr, nullptr},
    {ChipUart4, 8, nullptr, nullptr, nullptr, nullptr},
    {ChipUart5, 8, nullptr, nullptr, nullptr, nullptr},
    {ChipUsart6, 7, &gpio_log_usart_tx, &gpio_log_usart_rx, nullptr, nullptr},
};

// Each port's bus clock and reset, in ChipUsart order.
constexpr YoraHalBus kBuses[] = {YoraHalBusUSART1, YoraHalBusUSART2, YoraHalBusUSART3,
                                 YoraHalBusUART4,  YoraHalBusUART5,  YoraHalBusUSART6};
// kBuses is indexed by periph, so a port added to ChipUsart without a bus entry stops the build
// instead of reading past the table.
static_assert(sizeof(kBuses) / sizeof(kBuses[0]) == ChipUsartCount);

// Indexed by the code held in the PRESC register: code 3, for example, divides the kernel clock by
// 6. Setting and reading back the rate share this table, so they stay consistent.
constexpr uint32_t kPrescalerDivisors[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
constexpr uint32_t kSystemClockSelection = 1;

}  // namespace

// Allocated by init and freed by deinit. The handle is borrowed from the caller and must outlive
// the record, because it also serves as the interrupt context.
typedef struct {
    YoraHalSerialHandle* handle;
    ChipUsart periph;
    YoraHalSerialRxCallback rx_callback;
    void* rx_callback_context;
    bool isr_installed;
} YoraHalSerial;

namespace {

YoraHalSerial* serials[YoraHalSerialIdMax] = {};

// The id is compared with the table size before it is used as an index, so the no-port value
// YoraHalSerialIdMax crashes here too.
YoraHalSerial* yora_hal_serial_check(YoraHalSerialHandle* handle) {
    if(!handle) yora_crash("Serial: handle is NULL");
    if(handle->id >= YoraHalSerialIdMax || !serials[handle->id]) yora_crash("Serial: handle is not initialized");
    return serials[handle->id];
}

uint32_t read(const YoraHalSerial* s, uint32_t offset) { return chip_usart_reg_read(s->periph, offset); }
void write(const YoraHalSerial* s, uint32_t offset, uint32_t value) { chip_usart_reg_write(s->periph, offset, value); }
// The read and the write are separate accesses, so a change made in between by an interrupt or
// another thread would be lost; the async calls wrap it in a critical section. A bit named in both
// masks ends up set.
void modify(const YoraHalSerial* s, uint32_t offset, uint32_t clear, uint32_t set) {
    write(s, offset, (read(s, offset) & ~clear) | set);
}

// Waits until the acknowledge flags match TE and RE exactly: with only TE set, it needs TEACK set
// and REACK clear. There is no time-out, so UE must already be set.
void wait_acknowledged(const YoraHalSerial* s) {
    const uint32_t both = CHIP_USART_ISR_TEACK | CHIP_USART_ISR_REACK;
    const uint32_t cr1 = read(s, CHIP_USART_CR1);
    const uint32_t wanted = ((cr1 & CHIP_USART_CR1_TE) ? CHIP_USART_ISR_TEACK : 0) |
                            ((cr1 & CHIP_USART_CR1_RE) ? CHIP_USART_ISR_REACK : 0);
    while((read(s, CHIP_USART_ISR) & both) != wanted) {
    }
}

void pin_set(const Pin* pin, bool active, ChipGpioPull pull, uint8_t alternate) {
    if(!pin) return;
    if(active) {
        chip_gpio_configure(pin->port, pin->pin, ChipGpioModeAlternate, pull, alternate);
    } else {
        // Analog mode without a pull releases the line, so a direction that is switched off no
        // longer drives it.
        chip_gpio_configure(pin->port, pin->pin, ChipGpioModeAnalog, ChipGpioPullNone, 0);
    }
}

// The board's interrupt slot of each port.
constexpr YoraHalInterruptId kInterruptIds[YoraHalSerialIdMax] = {
    YoraHalInterruptIdUsart1, YoraHalInterruptIdUsart2, YoraHalInterruptIdUsart3,
    YoraHalInterruptIdUart4,  YoraHalInterruptIdUart5,  YoraHalInterruptIdUsart6,
};

// Receiving may start again without a stop between: the slot is taken once.
void isr_install(YoraHalSerial* s, bool installed) {
    if(s->isr_installed == installed) return;
    yora_hal_interrupt_set_isr(kInterruptIds[s->handle->id], installed ? yora_hal_serial_irq_callback : nullptr,
                               installed ? s->handle : nullptr);
    s->isr_installed = installed;
}

// A limit on the cycle counter, or none for YoraWaitForever; the counter
// wraps after about 26 s, far beyond any limit a port call is given.
struct Deadline {
    bool timed;
    uint32_t start;
    uint32_t cycles;
    // The limit becomes cycles once, up front: at a 160 MHz core clock, 10 ms gives 10 * 160000 =
    // 1600000 cycles.
    explicit Deadline(uint32_t timeout_ms)
        : timed(timeout_ms != YoraWaitForever),
          start(chip_core_cycle_count()),
          cycles(timed ? timeout_ms * (chip_core_clock_hz() / 1000U) : 0) {}
    // Unsigned subtraction stays right when the counter wraps once: start 0xFFFFFFF0 and now 0x10
    // give 0x20 elapsed. A limit of 0 has expired at the first test.
    bool expired() const { return timed && chip_core_cycle_count() - start >= cycles; }
};

// Suspends an enabled port for a change the chip takes only while disabled.
struct SuspendGuard {
    YoraHalSerialHandle* handle;
    bool was_enabled;
    // Remembers the state it found, so a port that was disabled, as during init, stays disabled
    // afterwards. Suspending does not wait for queued bytes; a caller that needs them sent calls
    // tx_wait_complete first.
    explicit SuspendGuard(YoraHalSerialHandle* h) : handle(h), was_enabled(yora_hal_serial_is_enabled(h)) {
        if(was_enabled) yora_hal_serial_suspend(handle);
    }
    ~SuspendGuard() {
        if(was_enabled) yora_hal_serial_resume(handle);
    }
};

}  // namespace

extern "C" {

void yora_hal_serial_init(YoraHalSerialHandle* handle, uint32_t baud) {
    yora_check(handle);
    if(handle->id >= YoraHalSerialIdMax) yora_crash("Invalid serial id");
    // A second init without a deinit would replace the live record and leak it, so it crashes
    // instead.
    yora_check(!serials[handle->id]);
    YoraHalSerial* s = static_cast<YoraHalSerial*>(malloc(sizeof(YoraHalSerial)));
    s->handle = handle;
    s->periph = yora_hal_serial_resources[handle->id].periph;
    s->rx_callback = nullptr;
    s->rx_callback_context = nullptr;
    // Registered before the set-up below, because the setters called there find the record through
    // this table.
    serials[handle->id] = s;

    chip_usart_clock_select(s->periph, kSystemClockSelection);
    yora_hal_bus_enable(kBuses[s->periph]);
    // Clears UE along with the rest, so the guards in the setters below see a disabled port and do
    // not enable it early.
    write(s, CHIP_USART_CR1, 0);
    yora_hal_serial_set_transfer_direction(handle, YoraHalSerialDirectionTxRx);
    yora_hal_serial_set_config(handle, YoraHalSerialConfigDataBits8, YoraHalSerialConfigParityNone,
                               YoraHalSerialConfigStopBits_1);
    yora_hal_serial_set_baud_rate(handle, baud);
    yora_hal_serial_set_hw_flow_control(handle, YoraHalSerialHwFlowControlNone);
    // Lowest thresholds (one eighth) for both FIFOs.
    modify(s, CHIP_USART_CR3, CHIP_USART_CR3_TXFTCFG_MASK | CHIP_USART_CR3_RXFTCFG_MASK, 0);
    // The port is enabled only now, with line format, rate and thresholds in place.
    modify(s, CHIP_USART_CR1, 0, CHIP_USART_CR1_FIFOEN | CHIP_USART_CR1_UE);
    wait_acknowledged(s);
    yora_hal_serial_clear(handle, YoraHalSerialDirectionTxRx);
}

void yora_hal_serial_deinit(YoraHalSerialHandle* handle) {
    yora_check(handle);
    if(handle->id >= YoraHalSerialIdMax || !serials[handle->id]) return;
    YoraHalSerial* s = serials[handle->id];
    modify(s, CHIP_USART_CR1, CHIP_USART_CR1_UE, 0);
    // Needs the record still in the table and the registers still clocked, so it comes before the
    // bus is disabled and the entry is cleared.
    yora_hal_serial_set_transfer_direction(handle, YoraHalSerialDirectionNone);
    yora_hal_bus_disable(kBuses[s->periph]);
    isr_install(s, false);
    serials[handle->id] = nullptr;
    free(s);
}

void yora_hal_serial_suspend(YoraHalSerialHandle* handle) {
    YoraHalSerial* s = yora_hal_serial_check(handle);
    modify(s, CHIP_USART_CR1, CHIP_USART_CR1_UE, 0);
    const uint32_t both = CHIP_USART_ISR_TEACK | CHIP_USART_ISR_REACK;
    while((read(s, CHIP_USART_ISR) & both) == both) {
    }
}

void yora_hal_serial_resume(YoraHalSerialHandle* handle) {
    YoraHalSerial* s = yora_hal_serial_check(handle);
    modify(s, CHIP_USART_CR1, 0, CHIP_USART_CR1_UE);
    wait_acknowledged(s);
}

bool yora_hal_serial_is_enabled(YoraHalSerialHandle* handle) {
    YoraHalSerial* s = yora_hal_serial_check(handle);
    return read(s, CHIP_USART_CR1) & CHIP_USART_CR1_UE;
}

// The direction is a bit mask, Tx = 1 and Rx = 2, so each half is switched on its own. RX gets a
// pull-up because an idle line is high; an unconnected input could otherwise float and look like
// start bits.
void yora_hal_serial_set_transfer_direction(YoraHalSerialHandle* handle, YoraHalSerialDirection direction) {
    YoraHalSerial* s = yora_hal_serial_check(handle);
    if(direction > YoraHalSerialDirectionTxRx) yora_crash("Serial: Invalid transfer direction");
    const SerialResource& r = yora_hal_serial_resources[handle->id];
    const bool tx = direction & YoraHalSerialDirectionTx;
    const bool rx = direction & YoraHalSerialDirectionRx;
    pin_set(r.tx, tx, ChipGpioPullNone, r.alternate);
    pin_set(r.rx, rx, ChipGpioPullUp, r.alternate);
    modify(s, CHIP_USART_CR1, CHIP_USART_CR1_TE | CHIP_USART_CR1_RE,
           (tx ? CHIP_USART_CR1_TE : 0) | (rx ? CHIP_USART_CR1_RE : 0));
}

// Translates all three values before touching a register, so an invalid one crashes with the line
// settings unchanged. Enabling parity also sets its own interrupt enable, PEIE, apart from the EIE
// bit that async_rx_start sets.
void yora_hal_serial_set_config(YoraHalSerialHandle* handle, YoraHalSerialConfigDataBits data_bits,
                                YoraHalSerialConfigParity parity, YoraHalSerialConfigStopBits stop_bits) {
    YoraHalSerial* s = yora_hal_serial_check(handle);
    uint32_t word_length;
    switch(data_bits) {
    case YoraHalSerialConfigDataBits7: word_length = CHIP_USART_CR1_M1; break;
    case YoraHalSerialConfigDataBits8: word_length = 0; break;
    case YoraHalSerialConfigDataBits9: word_length = CHIP_USART_CR1_M0; break;
    default: yora_crash("Serial: Invalid data bits");
    }
    uint32_t parity_bits;
    switch(parity) {
    case YoraHalSerialConfigParityNone: parity_bits = 0; break;
    case YoraHalSerialConfigParityEven: parity_bits = CHIP_USART_CR1_PCE | CHIP_USART_CR1_PEIE; break;
    case YoraHalSerialConfigParityOdd:
        parity_bits = CHIP_USART_CR1_PCE | CHIP_USART_CR1_PS | CHIP_USART_CR1_PEIE;
        break;
    default: yora_crash("Serial: Invalid parity");
    }
    uint32_t stop_field;
    // The register field does not follow the enum's order: 0 is one stop bit, 1 a half, 2 two and
    // 3 one and a half, so the enum value cannot be written directly.
    switch(stop_bits) {
    case YoraHalSerialConfigStopBits_0_5: stop_field = 1; break;
    case YoraHalSerialConfigStopBits_1: stop_field = 0; break;
    case YoraHalSerialConfigStopBits_1_5: stop_field = 3; break;
    case YoraHalSerialConfigStopBits_2: stop_field = 2; break;
    default: yora_crash("Serial: Invalid stop bits");
    }
    SuspendGuard guard(handle);
    modify(s, CHIP_USART_CR1,
           CHIP_USART_CR1_M0 | CHIP_USART_CR1_M1 | CHIP_USART_CR1_PCE | CHIP_USART_CR1_PS | CHIP_USART_CR1_PEIE,
           word_length | parity_bits);
    modify(s, CHIP_USART_CR2, CHIP_USART_CR2_STOP_MASK, stop_field << CHIP_USART_CR2_STOP_SHIFT);
}

bool yora_hal_serial_is_baud_rate_supported(YoraHalSerialHandle* handle, uint32_t baud) {
    yora_check(handle);
    return baud >= 10 && baud <= 20000000;
}

void yora_hal_serial_set_baud_rate(YoraHalSerialHandle* handle, uint32_t baud) {
    yora_check(yora_hal_serial_is_baud_rate_supported(handle, baud));
    YoraHalSerial* s = yora_hal_serial_check(handle);
    const uint32_t clock = chip_usart_kernel_clock_hz(s->periph);
    const uint32_t divider = clock / baud;
    // Above 10,000,000 baud each bit is sampled 8 times instead of 16 and the divisor is doubled,
    // so only half the range fits the 16-bit BRR; hence 32768 rather than 65536 below.
    const bool over8 = baud > 10000000;
    const uint32_t x = over8 ? divider / 32768 : divider / 65536;
    uint32_t prescaler;
    // Picks the smallest divisor that brings the result into 16 bits. With a 160 MHz clock and
    // 1200 baud, divider is 133333 and x is 2, so code 2 divides by 4: prescaled is 40000000 and
    // brr becomes 33333.
    if(x == 0) prescaler = 0;
    else if(x <= 1) prescaler = 1;
    else if(x <= 3) prescaler = 2;
    else if(x <= 5) prescaler = 3;
    else if(x <= 7) prescaler = 4;
    else if(x <= 9) prescaler = 5;
    else if(x <= 11) prescaler = 6;
    else if(x <= 15) prescaler = 7;
    else if(x <= 31) prescaler = 8;
    else if(x <= 63) prescaler = 9;
    else if(x <= 127) prescaler = 10;
    else prescaler = 11;
    const uint32_t prescaled = clock / kPrescalerDivisors[prescaler];
    uint32_t brr;
    if(over8) {
        // Adding half of baud rounds to the nearest divisor. In this mode BRR holds the low four
        // bits shifted right by one: 16,000,000 baud from 160 MHz gives d = 20 = 0x14, stored as
        // 0x12.
        const uint32_t d = (2 * prescaled + baud / 2) / baud;
        brr = (d & 0xFFF0u) | ((d & 0x000Fu) >> 1);
    } else {
        brr = (prescaled + baud / 2) / baud;
    }
    // OVER8, PRESC and BRR only make sense together, so all three change within one suspension.
    SuspendGuard guard(handle);
    modify(s, CHIP_USART_CR1, CHIP_USART_CR1_OVER8, over8 ? CHIP_USART_CR1_OVER8 : 0);
    write(s, CHIP_USART_PRESC, prescaler);
    write(s, CHIP_USART_BRR, brr & 0xFFFFu);
}

// Works from the registers, so it returns the rate reached, not the one asked for: 115200 from 160
// MHz is stored as 1389 and reads back as 115190. A zero divisor gives 0 instead of a division by
// zero.
uint32_t yora_hal_serial_get_baud_rate(YoraHalSerialHandle* handle) {
    YoraHalSerial* s = yora_hal_serial_check(handle);
    const uint32_t presc = read(s, CHIP_USART_PRESC) & 0xFu;
    // The four-bit field could hold 12 to 15, which lie past the table; they are read as code 11.
    const uint32_t clock = chip_usart_kernel_clock_hz(s->periph) / kPrescalerDivisors[presc > 11 ? 11 : presc];
    const uint32_t brr = read(s, CHIP_USART_BRR) & 0xFFFFu;
    if(read(s, CHIP_USART_CR1) & CHIP_USART_CR1_OVER8) {
        // Undoes the shift made when the rate was set: 0x12 becomes 0x14 = 20. Twice the clock is
        // computed in 64 bits so that it cannot overflow.
        const uint32_t usartdiv = (brr & 0xFFF0u) | ((brr & 0x7u) << 1);
        return usartdiv ? uint32_t(2ULL * clock / usartdiv) : 0;
    }
    return brr ? clock / brr : 0;
}

bool yora_hal_serial_set_auto_baud_rate(YoraHalSerialHandle* handle, YoraHalSerialAutoBaudRateMode mode,
                                        uint32_t timeout_ms) {
    YoraHalSerial* s = yora_hal_serial_check(handle);
    const uint32_t start = yora_get_tick();
    // This write sets the mode with ABREN cleared and the next one turns detection on, so the mode
    // does not change while detection runs.
    modify(s, CHIP_USART_CR2, CHIP_USART_CR2_ABREN | CHIP_USART_CR2_ABRMOD_MASK,
           (uint32_t(mode) << CHIP_USART_CR2_ABRMOD_SHIFT) & CHIP_USART_CR2_ABRMOD_MASK);
    modify(s, CHIP_USART_CR2, 0, CHIP_USART_CR2_ABREN);
    write(s, CHIP_USART_RQR, CHIP_USART_RQR_ABRRQ);
    uint32_t isr = read(s, CHIP_USART_ISR);
    // A frame arrives on the peer's schedule: sleep a tick between polls
    // rather than spin the CPU away from every other thread.
    while(!(isr & CHIP_USART_ISR_ABRF) && yora_get_tick() - start < timeout_ms) {
        yora_delay_tick(1);
        isr = read(s, CHIP_USART_ISR);
    }
    // ABRF also appears when a measurement has failed, with ABRE beside it, so both flags are
    // tested.
    return (isr & CHIP_USART_ISR_ABRF) && !(isr & CHIP_USART_ISR_ABRE);
}

void yora_hal_serial_set_hw_flow_control(YoraHalSerialHandle* handle, YoraHalSerialHwFlowControl mode) {
    YoraHalSerial* s = yora_hal_serial_check(handle);
    const SerialResource& r = yora_hal_serial_resources[handle->id];
    // Tested before the mode, so a port without these pins ignores even an invalid mode instead of
    // crashing.
    if(!r.rts || !r.cts) return;
    bool rts, cts;
    switch(mode) {
    case YoraHalSerialHwFlowControlNone: rts = false; cts = false; break;
    case YoraHalSerialHwFlowControlRts: rts = true; cts = false; break;
    case YoraHalSerialHwFlowControlCts: rts = false; cts = true; break;
    case YoraHalSerialHwFlowControlRtsCts: rts = true; cts = true; break;
    default: yora_crash("Serial: Invalid flow control");
    }
    SuspendGuard guard(handle);
    pin_set(r.rts, rts, ChipGpioPullNone, r.alternate);
    pin_set(r.cts, cts, ChipGpioPullUp, r.alternate);
    modify(s, CHIP_USART_CR3, CHIP_USART_CR3_RTSE | CHIP_USART_CR3_CTSE,
           (rts ? CHIP_USART_CR3_RTSE : 0) | (cts ? CHIP_USART_CR3_CTSE : 0));
}

// The two fields are stored separately, so set them while reception is stopped; otherwise an
// interrupt could pair the new callback with the old context.
void yora_hal_serial_set_rx_callback(YoraHalSerialHandle* handle, YoraHalSerialRxCallback callback, void* context) {
    YoraHalSerial* s = yora_hal_serial_check(handle);
    s->rx_callback = callback;
    s->rx_callback_context = context;
}

void yora_hal_serial_async_rx_start(YoraHalSerialHandle* handle, bool report_errors) {
    YoraHalSerial* s = yora_hal_serial_check(handle);
    YORA_CRITICAL_ENTER();
    // The handler is in place before RXFNEIE is set, so the first interrupt already finds it.
    // Stopping goes the other way round.
    isr_install(s, true);
    modify(s, CHIP_USART_CR1, 0, CHIP_USART_CR1_RXFNEIE);
    if(report_errors) modify(s, CHIP_USART_CR3, 0, CHIP_USART_CR3_EIE);
    YORA_CRITICAL_EXIT();
}

void yora_hal_serial_async_rx_stop(YoraHalSerialHandle* handle) {
    YoraHalSerial* s = yora_hal_serial_check(handle);
    YORA_CRITICAL_ENTER();
    modify(s, CHIP_USART_CR1, CHIP_USART_CR1_RXFNEIE, 0);
    modify(s, CHIP_USART_CR3, CHIP_USART_CR3_EIE, 0);
    isr_install(s, false);
    YORA_CRITICAL_EXIT();
}

bool yora_hal_serial_rx_available(YoraHalSerialHandle* handle) {
    YoraHalSerial* s = yora_hal_serial_check(handle);
    return read(s, CHIP_USART_ISR) & CHIP_USART_ISR_RXFNE;
}

// Does not check for data, so call rx_available first. Only the low eight bits are kept; the ninth
// bit of a 9-bit word is dropped.
uint8_t yora_hal_serial_rx(YoraHalSerialHandle* handle) {
    YoraHalSerial* s = yora_hal_serial_check(handle);
    return uint8_t(read(s, CHIP_USART_RDR));
}

size_t yora_hal_serial_tx(YoraHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms) {
    YoraHalSerial* s = yora_hal_serial_check(handle);
    yora_check(buffer);
    yora_check(size);
    // One deadline covers the whole buffer and is tested even when the FIFO has room, so a limit
    // of 0 returns 0 without writing anything.
    const Deadline deadline(timeout_ms);
    for(size_t i = 0; i < size; ++i) {
        while(!(read(s, CHIP_USART_ISR) & CHIP_USART_ISR_TXFNF)) {
            if(deadline.expired()) return i;
        }
        if(deadline.expired()) return i;
        write(s, CHIP_USART_TDR, buffer[i]);
    }
    return size;
}

bool yora_hal_serial_tx_wait_complete(YoraHalSerialHandle* handle, uint32_t timeout_ms) {
    YoraHalSerial* s = yora_hal_serial_check(handle);
    const Deadline deadline(timeout_ms);
    // The flag is tested before the deadline, so a limit of 0 works as a plain query.
    while(!(read(s, CHIP_USART_ISR) & CHIP_USART_ISR_TC)) {
        if(deadline.expired()) return false;
    }
    return true;
}

// Each flush waits for the FIFO to report empty, without a time-out.
void yora_hal_serial_clear(YoraHalSerialHandle* handle, YoraHalSerialDirection direction) {
    YoraHalSerial* s = yora_hal_serial_check(handle);
    if(direction & YoraHalSerialDirectionTx) {
        write(s, CHIP_USART_RQR, CHIP_USART_RQR_TXFRQ);
        while(!(read(s, CHIP_USART_ISR) & CHIP_USART_ISR_TXFE)) {
        }
    }
    if(direction & YoraHalSerialDirectionRx) {
        write(s, CHIP_USART_RQR, CHIP_USART_RQR_RXFRQ);
        while(read(s, CHIP_USART_ISR) & CHIP_USART_ISR_RXFNE) {
        }
    }
}

// Drops the pointers without freeing records or touching registers, so it must not run once a port
// is in use.
void yora_hal_serial_forget_all(void) {
    for(YoraHalSerial*& s : serials) s = nullptr;
}

void yora_hal_serial_irq_callback(void* context) {
    YoraHalSerialHandle* handle = static_cast<YoraHalSerialHandle*>(context);
    YoraHalSerial* s = yora_hal_serial_check(handle);
    // One snapshot feeds both the event and the clear mask, so an error that rises later is not
    // cleared unreported.
    const uint32_t isr = read(s, CHIP_USART_ISR);
    uint32_t event = 0;
    uint32_t clear = 0;
    // The data flag is not cleared here; it stays until the FIFO is read, so the callback must
    // take the bytes or the interrupt fires again.
    if(isr & CHIP_USART_ISR_RXFNE) event |= YoraHalSerialRxEventData;
    if(isr & CHIP_USART_ISR_FE) event |= YoraHalSerialRxEventFrameError, clear |= CHIP_USART_ICR_FECF;
    if(isr & CHIP_USART_ISR_NE) event |= YoraHalSerialRxEventNoiseError, clear |= CHIP_USART_ICR_NECF;
    if(isr & CHIP_USART_ISR_PE) event |= YoraHalSerialRxEventParityError, clear |= CHIP_USART_ICR_PECF;
    if(isr & CHIP_USART_ISR_ORE) event |= YoraHalSerialRxEventOverrunError, clear |= CHIP_USART_ICR_ORECF;
    if(clear) write(s, CHIP_USART_ICR, clear);
    if(s->rx_callback) s->rx_callback(handle, YoraHalSerialRxEvent(event), s->rx_callback_context);
}

}  // extern "C"
