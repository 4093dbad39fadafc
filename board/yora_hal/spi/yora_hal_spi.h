// Shared SPI buses with per-device handles. A handle is acquired (the bus's
// mutex, without limit) around every use; acquiring applies the handle's
// preset, starts master transfers and pulls the handle's chip select low.
// Transfers poll the controller on the calling thread.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "chip_spi.h"
#include "yora_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct YoraHalSpiBus YoraHalSpiBus;
typedef struct YoraHalSpiBusHandle YoraHalSpiBusHandle;

typedef enum {
    YoraHalSpiBusEventInit = 0,
    YoraHalSpiBusEventDeinit = 1,
    YoraHalSpiBusEventLock = 2,
    YoraHalSpiBusEventUnlock = 3,
    YoraHalSpiBusEventActivate = 4,
    YoraHalSpiBusEventDeactivate = 5,
} YoraHalSpiBusEvent;

typedef enum {
    YoraHalSpiBusHandleEventInit = 0,
    YoraHalSpiBusHandleEventDeinit = 1,
    YoraHalSpiBusHandleEventActivate = 2,
    YoraHalSpiBusHandleEventDeactivate = 3,
} YoraHalSpiBusHandleEvent;

typedef void (*YoraHalSpiBusEventCallback)(YoraHalSpiBus* bus, YoraHalSpiBusEvent event);
typedef void (*YoraHalSpiBusHandleEventCallback)(YoraHalSpiBusHandle* handle, YoraHalSpiBusHandleEvent event);

struct YoraHalSpiBus {
    ChipSpi spi;
    YoraHalSpiBusEventCallback callback;
    YoraHalSpiBusHandle* current_handle;
    void* mutex;  // YoraMutex*, made by the Init event
};

struct YoraHalSpiBusHandle {
    YoraHalSpiBus* bus;
    YoraHalSpiBusHandleEventCallback callback;
    const GpioPin* miso;  // null: transmit only
    const GpioPin* mosi;
    const GpioPin* sck;
    const GpioPin* cs;
};

extern YoraHalSpiBus yora_hal_spi_bus_1;
extern YoraHalSpiBusHandle yora_hal_spi_bus_handle_back_display;

// Early set-up of bus 1 (its mutex) and the back display's handle (chip
// select high as a push-pull output with pull-up, clock and data on
// alternate function 5); before any acquire.
void yora_hal_spi_init_early(void);
void yora_hal_spi_deinit_early(void);
// Full set-up: logs "Init OK".
void yora_hal_spi_init(void);

void yora_hal_spi_acquire(YoraHalSpiBusHandle* handle);
void yora_hal_spi_release(YoraHalSpiBusHandle* handle);

// Needs the handle current, data and a non-zero size; returns once the last
// byte has left the wire. `timeout` is not used: a transmit-only master
// cannot be held up by its device.
bool yora_hal_spi_bus_tx(YoraHalSpiBusHandle* handle, const uint8_t* data, size_t size, uint32_t timeout);

#ifdef __cplusplus
}
#endif
