// Binds the UCPD1 calls (chip_ucpd.h) to a model of the peripheral on the
// host, with a Power Delivery source model on the other end of the cable.
// Flags and interrupts follow the peripheral: Type-C events while a line's
// detector is on, received messages moved by the receive DMA, transmissions
// that take their wire time (and are discarded while the source is talking),
// hard resets both ways.
#pragma once
#include "pd_source_model.h"

// The source behind the receptacle; null: nothing attached. The model is not owned.
void chip_ucpd_host_attach_source(PdSourceModel* source);
// Back to reset state (no source, registers cleared).
void chip_ucpd_host_reset();

// Faults for tests: the next `count` transmissions are discarded (the line
// was taken), and the next one takes `ns` on the wire instead of its own time.
void chip_ucpd_host_discard_next(uint32_t count);
void chip_ucpd_host_stretch_next(SimTimeNs ns);

// Transmissions the peripheral discarded or completed, for tests.
uint32_t chip_ucpd_host_discarded();
uint32_t chip_ucpd_host_sent();
