// SPI1 as a transmit-only master with software chip select. A transfer sets
// its size, so the end-of-transfer flag says the last byte has left.
#include "yora_hal_spi.h"

#include "check.h"
#include "log.h"
#include "yora_hal_bus.h"
#include "yora_mutex.h"

#define TAG "YoraHalSpi"

namespace {

// The alternate function number is given to both the clock and the data pin of the back display.
constexpr uint32_t kAltFnSpi1 = 5;
// The largest count the TSIZE field can hold; yora_hal_spi_bus_tx cuts longer buffers into pieces
// of at most this size.
constexpr size_t kTransferMax = CHIP_SPI_CR2_TSIZE_MASK;

// The back display's preset: master, transmit only, 8-bit frames, clock idle
// high, data on the second edge, software chip select, kernel clock / 2, most
// significant bit first, no CRC.
constexpr uint32_t kBackDisplayCfg1 = (7u << CHIP_SPI_CFG1_DSIZE_SHIFT) | (0u << CHIP_SPI_CFG1_MBR_SHIFT);
// With SSM set, the controller takes its own select level from SSI in CR1. That is why each CR1
// write below keeps SSI set: a master that sees its select low drops out with a mode fault.
constexpr uint32_t kBackDisplayCfg2 =
    CHIP_SPI_CFG2_COMM_TX | CHIP_SPI_CFG2_MASTER | CHIP_SPI_CFG2_CPOL | CHIP_SPI_CFG2_CPHA | CHIP_SPI_CFG2_SSM;

YoraHalBus bus_of(ChipSpi spi) { return spi == ChipSpi2 ? YoraHalBusSPI2 : YoraHalBusSPI1; }

// The bus-wide half of the work: the mutex and the clock gate. Pins and controller registers
// belong to the handle's callback. Lock waits without limit, so a status other than Ok is fatal
// rather than something to retry.
void bus_event(YoraHalSpiBus* bus, YoraHalSpiBusEvent event) {
    switch(event) {
    case YoraHalSpiBusEventInit:
        bus->mutex = yora_mutex_alloc(YoraMutexTypeNormal);
        break;
    case YoraHalSpiBusEventDeinit:
        yora_mutex_free(static_cast<YoraMutex*>(bus->mutex));
        bus->mutex = nullptr;
        break;
    case YoraHalSpiBusEventLock:
        yora_check(yora_mutex_acquire(static_cast<YoraMutex*>(bus->mutex), YoraWaitForever) == YoraStatusOk);
        break;
    case YoraHalSpiBusEventUnlock:
        yora_check(yora_mutex_release(static_cast<YoraMutex*>(bus->mutex)) == YoraStatusOk);
        break;
    case YoraHalSpiBusEventActivate:
        // SPI1 sits on an APB bus, so yora_hal_bus_enable stops the system if the clock is already
        // on. Each Activate therefore needs its Deactivate before the next one, which the mutex
        // held from Lock to Unlock ensures.
        yora_hal_bus_enable(bus_of(bus->spi));
        break;
    case YoraHalSpiBusEventDeactivate:
        yora_hal_bus_disable(bus_of(bus->spi));
        break;
    }
}

void back_display_event(YoraHalSpiBusHandle* handle, YoraHalSpiBusHandleEvent event) {
    const ChipSpi spi = handle->bus->spi;
    switch(event) {
    case YoraHalSpiBusHandleEventInit:
        // The level is written before the pin becomes an output, so chip select does not dip low
        // when the mode changes.
        yora_hal_gpio_write(handle->cs, true);
        yora_hal_gpio_init(handle->cs, GpioModeOutputPushPull, GpioPullUp, GpioSpeedVeryHigh);
        yora_hal_gpio_init_ex(handle->sck, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, kAltFnSpi1);
        yora_hal_gpio_init_ex(handle->mosi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, kAltFnSpi1);
        break;
    case YoraHalSpiBusHandleEventDeinit:
        yora_hal_gpio_init_simple(handle->cs, GpioModeAnalog);
        yora_hal_gpio_init_simple(handle->sck, GpioModeAnalog);
        yora_hal_gpio_init_simple(handle->mosi, GpioModeAnalog);
        break;
    case YoraHalSpiBusHandleEventActivate:
        // CFG1 and CFG2 accept writes only while SPE is clear. Deactivating the bus puts the
        // controller into reset, so the preset has to be written again after the next acquire.
        if(!(chip_spi_reg_read(spi, CHIP_SPI_CR1) & CHIP_SPI_CR1_SPE)) {
            chip_spi_reg_write(spi, CHIP_SPI_CFG1, kBackDisplayCfg1);
            chip_spi_reg_write(spi, CHIP_SPI_CFG2, kBackDisplayCfg2);
        }
        chip_spi_reg_write(spi, CHIP_SPI_CR1, CHIP_SPI_CR1_SSI | CHIP_SPI_CR1_SPE);
        yora_hal_gpio_write(handle->cs, false);
        break;
    case YoraHalSpiBusHandleEventDeactivate:
        // Chip select rises before the controller stops, so a deselected device ignores whatever
        // the clock line does afterwards.
        yora_hal_gpio_write(handle->cs, true);
        chip_spi_reg_write(spi, CHIP_SPI_CR1, CHIP_SPI_CR1_SSI);
        break;
    }
}

// One transfer of at most TSIZE bytes: the controller is re-enabled around
// it because TSIZE is written only while it is off.
void transfer(ChipSpi spi, const uint8_t* data, size_t size) {
    chip_spi_reg_write(spi, CHIP_SPI_CR1, CHIP_SPI_CR1_SSI);
    chip_spi_reg_write(spi, CHIP_SPI_CR2, static_cast<uint32_t>(size));
    chip_spi_reg_write(spi, CHIP_SPI_CR1, CHIP_SPI_CR1_SSI | CHIP_SPI_CR1_SPE);
    // CSTART takes effect only on a controller that is already enabled, hence a second write after
    // the one that sets SPE.
    chip_spi_reg_write(spi, CHIP_SPI_CR1, CHIP_SPI_CR1_SSI | CHIP_SPI_CR1_SPE | CHIP_SPI_CR1_CSTART);
    // The index moves on only when TXP reports room in the FIFO; otherwise the loop polls the flag
    // again.
    for(size_t i = 0; i < size;) {
        if(chip_spi_reg_read(spi, CHIP_SPI_SR) & CHIP_SPI_SR_TXP) chip_spi_write_byte(spi, data[i++]);
    }
    // The loop above ends when the last byte is in the FIFO, not on the wire. EOT comes after
    // TSIZE frames have been sent, and this wait has no time limit.
    while(!(chip_spi_reg_read(spi, CHIP_SPI_SR) & CHIP_SPI_SR_EOT)) {
    }
    // Both flags stay set until cleared here; a leftover EOT would end the next transfer's wait
    // too early.
    chip_spi_reg_write(spi, CHIP_SPI_IFCR, CHIP_SPI_IFCR_EOTC | CHIP_SPI_IFCR_TXTFC);
}

}  // namespace

extern "C" {

YoraHalSpiBus yora_hal_spi_bus_1 = {ChipSpi1, bus_event, nullptr, nullptr};
YoraHalSpiBusHandle yora_hal_spi_bus_handle_back_display = {
    &yora_hal_spi_bus_1,      back_display_event,    nullptr, &gpio_back_display_spi_sdin,
    &gpio_back_display_spi_sclk, &gpio_back_display_cs,
};

void yora_hal_spi_init_early(void) {
    // Static data survives when a device boots again in the same process, and an old handle here
    // would trip the null check in yora_hal_spi_acquire.
    yora_hal_spi_bus_1.current_handle = nullptr;
    yora_hal_spi_bus_1.callback(&yora_hal_spi_bus_1, YoraHalSpiBusEventInit);
    yora_hal_spi_bus_handle_back_display.callback(&yora_hal_spi_bus_handle_back_display,
                                                  YoraHalSpiBusHandleEventInit);
}

void yora_hal_spi_deinit_early(void) {
    yora_hal_spi_bus_handle_back_display.callback(&yora_hal_spi_bus_handle_back_display,
                                                  YoraHalSpiBusHandleEventDeinit);
    yora_hal_spi_bus_1.callback(&yora_hal_spi_bus_1, YoraHalSpiBusEventDeinit);
}

void yora_hal_spi_init(void) { YORA_LOG_I(TAG, "Init OK"); }

// Lock comes first, so the clock gate and current_handle are touched only by the owner. The
// handle's callback comes last because it writes controller registers, which need the bus clock
// running.
void yora_hal_spi_acquire(YoraHalSpiBusHandle* handle) {
    yora_assert(handle);
    YoraHalSpiBus* bus = handle->bus;
    bus->callback(bus, YoraHalSpiBusEventLock);
    bus->callback(bus, YoraHalSpiBusEventActivate);
    yora_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    handle->callback(handle, YoraHalSpiBusHandleEventActivate);
}

// Mirrors acquire in reverse. The handle is deactivated while the clock still runs, and
// current_handle is cleared before the unlock, because the next owner checks that it is null.
void yora_hal_spi_release(YoraHalSpiBusHandle* handle) {
    yora_assert(handle);
    YoraHalSpiBus* bus = handle->bus;
    yora_check(bus->current_handle == handle);
    handle->callback(handle, YoraHalSpiBusHandleEventDeactivate);
    bus->current_handle = nullptr;
    bus->callback(bus, YoraHalSpiBusEventDeactivate);
    bus->callback(bus, YoraHalSpiBusEventUnlock);
}

bool yora_hal_spi_bus_tx(YoraHalSpiBusHandle* handle, const uint8_t* data, size_t size, uint32_t timeout) {
    (void)timeout;
    yora_assert(handle);
    yora_check(handle->bus->current_handle == handle);
    // A zero size must not reach transfer: with TSIZE at 0 the controller counts no end, and the
    // wait for EOT could hang.
    yora_check(data && size > 0);
    // A buffer of kTransferMax + 1 bytes goes out as one transfer of kTransferMax and one of a
    // single byte. Chip select stays low between them, since only the handle's callback moves it.
    for(size_t done = 0; done < size;) {
        const size_t n = size - done > kTransferMax ? kTransferMax : size - done;
        transfer(handle->bus->spi, data + done, n);
        done += n;
    }
    return true;
}

}  // extern "C"
