// The chip's USART/UART ports: line settings, baud rate (with automatic
// detection), transmission by polling the FIFO, reception by interrupt with a
// per-port callback, and FIFO flushing. A port is used through the handle the
// serial control hands out (yora_hal_serial_control.h).
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    YoraHalSerialIdUsart1 = 0,
    YoraHalSerialIdUsart2 = 1,
    YoraHalSerialIdUsart3 = 2,
    YoraHalSerialIdUart4 = 3,
    YoraHalSerialIdUart5 = 4,
    YoraHalSerialIdUsart6 = 5,
    YoraHalSerialIdMax = 6,  // also: no port
} YoraHalSerialId;

typedef struct {
    uint8_t id;  // YoraHalSerialId
    bool in_use;
} YoraHalSerialHandle;

typedef enum {
    YoraHalSerialDirectionNone = 0,
    YoraHalSerialDirectionTx = 1,
    YoraHalSerialDirectionRx = 2,
    YoraHalSerialDirectionTxRx = 3,
} YoraHalSerialDirection;

typedef enum {
    YoraHalSerialConfigDataBits7 = 0,
    YoraHalSerialConfigDataBits8 = 1,
    YoraHalSerialConfigDataBits9 = 2,
} YoraHalSerialConfigDataBits;

typedef enum {
    YoraHalSerialConfigParityNone = 0,
    YoraHalSerialConfigParityEven = 1,
    YoraHalSerialConfigParityOdd = 2,
} YoraHalSerialConfigParity;

typedef enum {
    YoraHalSerialConfigStopBits_0_5 = 0,
    YoraHalSerialConfigStopBits_1 = 1,
    YoraHalSerialConfigStopBits_1_5 = 2,
    YoraHalSerialConfigStopBits_2 = 3,
} YoraHalSerialConfigStopBits;

typedef enum {
    YoraHalSerialHwFlowControlNone = 0,
    YoraHalSerialHwFlowControlRts = 1,
    YoraHalSerialHwFlowControlCts = 2,
    YoraHalSerialHwFlowControlRtsCts = 3,
} YoraHalSerialHwFlowControl;

typedef enum {
    YoraHalSerialAutoBaudRateModeStartBit = 0,
    YoraHalSerialAutoBaudRateModeFallingEdge = 1,
    YoraHalSerialAutoBaudRateMode0x7FFrame = 2,
    YoraHalSerialAutoBaudRateMode0x55Frame = 3,
} YoraHalSerialAutoBaudRateMode;

typedef enum {
    YoraHalSerialRxEventData = 1,
    YoraHalSerialRxEventIdle = 2,
    YoraHalSerialRxEventFrameError = 4,
    YoraHalSerialRxEventNoiseError = 8,
    YoraHalSerialRxEventParityError = 16,
    YoraHalSerialRxEventOverrunError = 32,
} YoraHalSerialRxEvent;

// Interrupt context: read the bytes (rx_available / rx) and signal a thread.
typedef void (*YoraHalSerialRxCallback)(YoraHalSerialHandle* handle, YoraHalSerialRxEvent event, void* context);

// 115200-style set-up: TxRx, 8N1, no flow control, FIFOs on at their lowest
// thresholds, enabled and flushed. The port must not be initialised.
void yora_hal_serial_init(YoraHalSerialHandle* handle, uint32_t baud);
// Nothing for a port that is not initialised.
void yora_hal_serial_deinit(YoraHalSerialHandle* handle);
void yora_hal_serial_suspend(YoraHalSerialHandle* handle);
void yora_hal_serial_resume(YoraHalSerialHandle* handle);
bool yora_hal_serial_is_enabled(YoraHalSerialHandle* handle);
void yora_hal_serial_set_transfer_direction(YoraHalSerialHandle* handle, YoraHalSerialDirection direction);
void yora_hal_serial_set_config(YoraHalSerialHandle* handle, YoraHalSerialConfigDataBits data_bits,
                                YoraHalSerialConfigParity parity, YoraHalSerialConfigStopBits stop_bits);
// 10 to 20,000,000 baud.
bool yora_hal_serial_is_baud_rate_supported(YoraHalSerialHandle* handle, uint32_t baud);
// The divider registers are taken only while the port is disabled, so an
// enabled port is suspended around the change.
void yora_hal_serial_set_baud_rate(YoraHalSerialHandle* handle, uint32_t baud);
uint32_t yora_hal_serial_get_baud_rate(YoraHalSerialHandle* handle);
// Measures the peer's rate on its next frame; true only when the chip
// reported a measured rate within `timeout_ms` (a time-out is false).
bool yora_hal_serial_set_auto_baud_rate(YoraHalSerialHandle* handle, YoraHalSerialAutoBaudRateMode mode,
                                        uint32_t timeout_ms);
// Usart1 only (the one port with RTS and CTS); nothing for the others.
void yora_hal_serial_set_hw_flow_control(YoraHalSerialHandle* handle, YoraHalSerialHwFlowControl mode);
void yora_hal_serial_set_rx_callback(YoraHalSerialHandle* handle, YoraHalSerialRxCallback callback, void* context);
void yora_hal_serial_async_rx_start(YoraHalSerialHandle* handle, bool report_errors);
void yora_hal_serial_async_rx_stop(YoraHalSerialHandle* handle);
bool yora_hal_serial_rx_available(YoraHalSerialHandle* handle);
uint8_t yora_hal_serial_rx(YoraHalSerialHandle* handle);
// Bytes written into the FIFO before `timeout_ms` ran out (YoraWaitForever:
// all of them). Does not wait for the last byte to leave the line.
size_t yora_hal_serial_tx(YoraHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms);
// Waits until the last byte written has left the line (before changing the
// rate under it); false when `timeout_ms` ran out first.
bool yora_hal_serial_tx_wait_complete(YoraHalSerialHandle* handle, uint32_t timeout_ms);
void yora_hal_serial_clear(YoraHalSerialHandle* handle, YoraHalSerialDirection direction);

// At boot, before the scheduler: every port counts as not initialised.
void yora_hal_serial_forget_all(void);

// The port's interrupt entry (context: the handle): reports the received
// data and the errors seen, clearing each error flag.
void yora_hal_serial_irq_callback(void* context);

#ifdef __cplusplus
}
#endif
