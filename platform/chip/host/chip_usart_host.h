// Binds the chip's USART calls (chip_usart.h) to USART models on the host.
// Every register access costs CPU time on the device clock. A status read
// that finds the transmit FIFO full moves device time straight to the moment
// a slot frees, and a repeated status read waiting for transmission to
// complete moves it to the end of the last byte, so polling costs no wall
// time per poll; events due on the way (received bytes, ticks) are taken.
//
// A port without an attached model gets one of its own at first use, with no
// peer, except USART6, whose peer is the console model (the board's wiring).
#pragma once
#include "chip_usart.h"
#include "usart_model.h"

// The model port `port` reaches; null goes back to the port's own model.
void chip_usart_host_attach(ChipUsart port, UsartModel* model);
UsartModel* chip_usart_host_model(ChipUsart port);
// The configuration a port's own model is built with (name, line, clock).
UsartModelConfig chip_usart_host_port_config(ChipUsart port);

// Clock selection as last written and the bus clock as the clock
// controller's enable bit gives it (an unclocked port reads 0 and ignores
// writes; its reset bit clears its registers), for tests.
uint32_t chip_usart_host_clock_selection(ChipUsart port);
bool chip_usart_host_bus_clock(ChipUsart port);

// CPU time one register access costs (default 50 ns).
void chip_usart_host_set_access_ns(SimTimeNs ns);
