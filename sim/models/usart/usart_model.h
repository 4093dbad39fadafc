// A model of one USART port of the chip and the line behind it: the
// registers the serial driver uses (enables and their acknowledges, the
// baud-rate divider with prescaler and oversampling, 8-deep transmit and
// receive FIFOs, the status flags, automatic baud-rate detection on a 0x55
// frame, framing and overrun errors, and the receive, error and
// transmit-complete interrupts) and a peer at the far end of the line.
//
// Every byte takes its 10-bit time on the line at the rate of the side that
// sends it. A byte read at a rate more than 3 % off the sender's arrives
// garbled (deterministically, with a framing error), so a wrong rate shows.
// The model has no clock and costs no event per byte: FIFO levels follow from
// the device time of each access, bytes reach the peer in runs, and the host
// back end turns a poll that cannot change before a known moment (a full
// transmit FIFO, transmit not yet complete) into one step of device time.
//
// Like the chip, BRR, PRESC and CR1.OVER8 are taken only while UE is clear;
// a write while enabled is ignored and counted. Clearing UE abandons the
// bytes that have not left the line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim_device.h"

struct UsartModel;

// The far end of the line. `receive` gets the bytes the device sent, in runs,
// at the moment the last of them has crossed, as the peer read them at its
// own rate. It runs in device context and may call usart_model_peer_send.
struct UsartModelPeer {
    void (*receive)(void* context, const uint8_t* data, size_t size) = nullptr;
    void* context = nullptr;
};

struct UsartModelFaults {
    // The transmitter never moves a byte out (a line held by flow control or
    // a stuck shift register): the FIFO fills and stays full.
    bool tx_stalled = false;
};

struct UsartModelConfig {
    const char* name = "USART";
    uint32_t irq_line = 0;            // raised for the enabled interrupt sources
    uint32_t kernel_clock_hz = 160'000'000;
    // The rate the peer sends and reads at; 0 follows whatever the device
    // uses (a terminal that never has a wrong rate).
    uint32_t peer_baud = 0;
    UsartModelPeer peer;
    UsartModelFaults faults;
};

UsartModel* usart_model_alloc(const UsartModelConfig& config);
void usart_model_free(UsartModel* model);

// Device side: one register access at device time `now`.
uint32_t usart_model_read(UsartModel* model, uint32_t offset, SimTimeNs now);
void usart_model_write(UsartModel* model, uint32_t offset, uint32_t value, SimTimeNs now);
// The peripheral reset (the clock controller's reset bit): every register back
// to 0, the FIFOs emptied; a byte already on the line still reaches the peer.
void usart_model_reset(UsartModel* model, SimTimeNs now);
// Whether an enabled interrupt source is active (the line is level-sensitive).
bool usart_model_irq_active(UsartModel* model, SimTimeNs now);
// For a poll of the transmit flags: the next device time at which they
// change (a FIFO slot frees, the last byte completes), or 0 when nothing
// known will change them (a stalled line, an idle transmitter).
SimTimeNs usart_model_tx_next_change_ns(UsartModel* model, SimTimeNs now);

// Peer side, in device context (a model event or the peer's receive).
void usart_model_peer_send(UsartModel* model, const uint8_t* data, size_t size);
void usart_model_set_peer_baud(UsartModel* model, uint32_t baud);
uint32_t usart_model_peer_baud(const UsartModel* model);
void usart_model_set_peer(UsartModel* model, const UsartModelPeer& peer);
void usart_model_set_faults(UsartModel* model, const UsartModelFaults& faults);

// The rate the device's divider gives now (0 while not configured).
uint32_t usart_model_device_baud(const UsartModel* model);
bool usart_model_enabled(const UsartModel* model);
// What the device sent that reached the peer, and what the peer sent.
uint64_t usart_model_bytes_to_peer(const UsartModel* model);
uint64_t usart_model_bytes_from_peer(const UsartModel* model);
// Register writes the chip would not take (BRR/PRESC/OVER8 while enabled).
uint32_t usart_model_ignored_writes(const UsartModel* model);

// The time one 10-bit frame takes at `baud`.
SimTimeNs usart_model_frame_ns(uint32_t baud);
// How a byte sent at `sent_baud` reads at `read_baud` (itself when the rates
// agree within 3 %); `framing_error` tells whether the stop bit was wrong.
uint8_t usart_model_read_at(uint8_t byte, uint32_t sent_baud, uint32_t read_baud, bool* framing_error);
