// Shared I2C buses with per-device handles. A handle is acquired (the bus's
// mutex, without limit) around every use; transfers poll the controller on
// the calling thread and give up on their time-out. Addresses are in their
// 8-bit form (7-bit address shifted left by one). Every transfer returns true
// only when every byte moved and its end condition arrived in time.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct YoraHalI2cBus YoraHalI2cBus;
typedef struct YoraHalI2cBusHandle YoraHalI2cBusHandle;

typedef enum {
    YoraHalI2cBusEventInit = 0,
    YoraHalI2cBusEventDeinit = 1,
    YoraHalI2cBusEventLock = 2,
    YoraHalI2cBusEventUnlock = 3,
    YoraHalI2cBusEventActivate = 4,
    YoraHalI2cBusEventDeactivate = 5,
} YoraHalI2cBusEvent;

typedef enum {
    YoraHalI2cBusHandleEventActivate = 0,
    YoraHalI2cBusHandleEventDeactivate = 1,
} YoraHalI2cBusHandleEvent;

typedef void (*YoraHalI2cBusEventCallback)(YoraHalI2cBus* bus, YoraHalI2cBusEvent event);
typedef void (*YoraHalI2cBusHandleEventCallback)(YoraHalI2cBusHandle* handle, YoraHalI2cBusHandleEvent event);

struct YoraHalI2cBus {
    uint32_t i2c;  // controller number (1)
    YoraHalI2cBusHandle* current_handle;
    YoraHalI2cBusEventCallback callback;
    void* mutex;  // YoraMutex*, made by the Init event
};

struct YoraHalI2cBusHandle {
    YoraHalI2cBus* bus;
    YoraHalI2cBusHandleEventCallback callback;
};

typedef enum {
    YoraHalI2cBeginStart = 0,    // a fresh transfer: wait for an idle bus, send a start
    YoraHalI2cBeginRestart = 1,  // a repeated start after AwaitRestart
    YoraHalI2cBeginResume = 2,   // more bytes after Pause, no start
} YoraHalI2cBegin;

typedef enum {
    YoraHalI2cEndStop = 0,
    YoraHalI2cEndAwaitRestart = 1,
    YoraHalI2cEndPause = 2,
} YoraHalI2cEnd;

extern YoraHalI2cBus yora_hal_i2c_bus_1;
extern YoraHalI2cBusHandle yora_hal_i2c_handle_1;

// Early set-up of bus 1 (its mutex); before any acquire.
void yora_hal_i2c_init_early(void);
void yora_hal_i2c_deinit_early(void);
// Full set-up: logs "Init OK".
void yora_hal_i2c_init(void);

void yora_hal_i2c_acquire(YoraHalI2cBusHandle* handle);
void yora_hal_i2c_release(YoraHalI2cBusHandle* handle);

// `timeout` in ms; 0 is fatal for yora_hal_i2c_tx.
bool yora_hal_i2c_tx(YoraHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size, uint32_t timeout);
bool yora_hal_i2c_tx_ext(YoraHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data,
                         size_t size, YoraHalI2cBegin begin, YoraHalI2cEnd end, uint32_t timeout);
bool yora_hal_i2c_rx(YoraHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size, uint32_t timeout);
bool yora_hal_i2c_rx_ext(YoraHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data, size_t size,
                         YoraHalI2cBegin begin, YoraHalI2cEnd end, uint32_t timeout);
bool yora_hal_i2c_trx(YoraHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                      uint8_t* rx_data, size_t rx_size, uint32_t timeout);
bool yora_hal_i2c_read_reg_8(YoraHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data,
                             uint32_t timeout);
bool yora_hal_i2c_read_mem(YoraHalI2cBusHandle* handle, uint8_t address, uint8_t mem_addr, uint8_t* data,
                           size_t len, uint32_t timeout);
bool yora_hal_i2c_write_reg_8(YoraHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t data,
                              uint32_t timeout);
bool yora_hal_i2c_write_reg_16(YoraHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint16_t data,
                               uint32_t timeout);

#ifdef __cplusplus
}
#endif
