/*
 * Simulates a USB Power Delivery port controller in one global object, which firmware reaches
 * through register calls and a power source model through callbacks. Register writes change its
 * state, start transmissions as timed events and look again at the CC lines. Results are latched
 * as status bits that raise the interrupt while unmasked. The transmit buffer and payload size
 * have to be set before the control write that sends, and the receive buffer armed anew for each
 * message.
 */
#include "chip_ucpd_host.h"

#include <cstring>

#include "chip_ucpd.h"
#include "chip_nvic_host.h"
#include "sim_device.h"

namespace {

constexpr SimTimeNs kAccessNs = 100;

class UcpdModel final : public PdSourcePort {
public:
    uint32_t cfgr1 = 0, cfgr2 = 0, cr = 0, imr = 0, sr = 0;
    uint32_t tx_ordset = 0, tx_paysz = 0, rx_ordset = 0, rx_paysz = 0;
    uint8_t* rx_buffer = nullptr;
    size_t rx_size = 0;
    const uint8_t* tx_buffer = nullptr;
    size_t tx_size = 0;
    // Latched by start_tx(), so setting up another buffer during a transmission does not redirect
    // it. The bytes stay in the caller's memory until end_tx() copies them.
    const uint8_t* inflight = nullptr;
    size_t inflight_size = 0;
    // The CC state last announced for each line, CC1 at index 0; check_typec() raises an event
    // only where the present state differs.
    uint8_t reported[2] = {0, 0};
    PdSourceModel* source = nullptr;
    SimEventId tx_event = 0;
    bool tx_is_hard_reset = false;
    uint32_t discarded = 0, sent = 0;
    uint32_t discard_next = 0;
    SimTimeNs stretch_next = 0;

    bool enabled() const { return cfgr1 & CHIP_UCPD_CFGR1_UCPDEN; }

    uint8_t vstate(uint8_t line) const {
        if(!enabled() || !(cr & CHIP_UCPD_CR_ANAMODE) || !source) return 0;
        if(!((cr >> CHIP_UCPD_CR_CCENABLE_SHIFT) & (1u << (line - 1)))) return 0;
        return pd_source_model_cc_state(source, line);
    }

    uint8_t selected_line() const { return (cr & CHIP_UCPD_CR_PHYCCSEL) ? 2 : 1; }

    // The test covers the flags already latched as well as the new bits, so an older unmasked flag
    // that was not cleared raises the line again.
    void flag(uint32_t bits) {
        sr |= bits;
        if(sr & imr & 0xFFFFu) sim_irq_raise(CHIP_UCPD1_IRQ);
    }

    // A line whose detector is on reports a state it has not reported yet.
    void check_typec() {
        const uint32_t disable[2] = {CHIP_UCPD_CR_CC1TCDIS, CHIP_UCPD_CR_CC2TCDIS};
        const uint32_t event[2] = {CHIP_UCPD_SR_TYPECEVT1, CHIP_UCPD_SR_TYPECEVT2};
        for(uint8_t i = 0; i < 2; ++i) {
            if(!enabled() || (cr & disable[i])) continue;
            const uint8_t now = vstate(i + 1);
            if(now != reported[i]) {
                reported[i] = now;
                flag(event[i]);
            }
        }
    }

    bool receiving(uint32_t ordset_bit) const {
        return enabled() && (cr & CHIP_UCPD_CR_PHYRXEN) &&
               ((cfgr1 >> CHIP_UCPD_CFGR1_RXORDSETEN_SHIFT) & ordset_bit) && source &&
               pd_source_model_cc_state(source, selected_line()) != 0;
    }

    void pd_cc_changed() override {
        // Losing the selected line in mid-send cancels the completion event, so end_tx() does not
        // run and no sent flag appears.
        if(tx_event && (!source || !pd_source_model_cc_state(source, selected_line()))) {
            sim_event_cancel(tx_event);
            tx_event = 0;
            flag(tx_is_hard_reset ? CHIP_UCPD_SR_HRSTDISC : CHIP_UCPD_SR_TXMSGABT);
        }
        check_typec();
    }

    void pd_message(const uint8_t* bytes, size_t size) override {
        if(!receiving(CHIP_UCPD_ORDSET_EN_SOP)) return;
        rx_ordset = CHIP_UCPD_RX_ORDSET_SOP;
        uint32_t bits = CHIP_UCPD_SR_RXORDDET;
        if(rx_buffer && size <= rx_size) {
            // A message of no bytes (SOP, then at once EOP) moves nothing.
            if(size) std::memcpy(rx_buffer, bytes, size);
            rx_buffer = nullptr;  // the DMA block is used up until re-armed
        } else {
            // Nothing is copied, but the message still ends with its full size recorded; the error
            // flag tells it from a good one.
            bits |= CHIP_UCPD_SR_RXOVR | CHIP_UCPD_SR_RXERR;
        }
        rx_paysz = static_cast<uint32_t>(size);
        flag(bits | CHIP_UCPD_SR_RXMSGEND);
    }

    void pd_hard_reset() override {
        if(!enabled() || !((cfgr1 >> CHIP_UCPD_CFGR1_RXORDSETEN_SHIFT) & CHIP_UCPD_ORDSET_EN_HARD_RESET)) return;
        flag(CHIP_UCPD_SR_RXHRSTDET);
    }

    void start_tx(bool hard_reset) {
        // The order of the tests matters: discard_next is counted down only when a message would
        // otherwise have gone out. A hard reset ignores a talking source and the discard count,
        // and is refused only while another transmission is on the wire.
        if(tx_event || (!hard_reset && source && pd_source_model_transmitting(source)) ||
           (!hard_reset && discard_next > 0 && discard_next--)) {
            ++discarded;
            flag(hard_reset ? CHIP_UCPD_SR_HRSTDISC : CHIP_UCPD_SR_TXMSGDISC);
            return;
        }
        tx_is_hard_reset = hard_reset;
        inflight = tx_buffer;
        inflight_size = tx_size;
        SimTimeNs wire = hard_reset ? pd_wire_time_ns(0) : pd_wire_time_ns(tx_paysz);
        if(!hard_reset && stretch_next) {
            wire = stretch_next;
            stretch_next = 0;
        }
        // The event holds a bare pointer to this object, and its id marks the transmitter as busy
        // until end_tx() or a cancel sets it back to 0.
        tx_event = sim_event_schedule(sim_time_now_ns() + wire, [](void* c) { static_cast<UcpdModel*>(c)->end_tx(); }, this);
    }

    // The transmit DMA feeds the bytes as the wire takes them, from the
    // buffer it was given at the send: what that memory holds by the end is
    // what went out.
    void end_tx() {
        // Cleared before the source is called, so that a call back into this object finds the
        // transmitter idle.
        tx_event = 0;
        const bool attached = source && pd_source_model_cc_state(source, selected_line());
        if(tx_is_hard_reset) {
            if(attached) pd_source_model_receive_hard_reset(source);
            flag(CHIP_UCPD_SR_HRSTSENT);
            return;
        }
        ++sent;
        if(attached && inflight) {
            // The smallest of payload size, buffer size and 64 bytes wins: a payload of 30 with a
            // buffer of 20 delivers 20.
            size_t n = tx_paysz < inflight_size ? tx_paysz : inflight_size;
            uint8_t copy[64];
            if(n > sizeof copy) n = sizeof copy;
            std::memcpy(copy, inflight, n);
            pd_source_model_receive(source, copy, n);
        }
        flag(CHIP_UCPD_SR_TXMSGSENT);
    }
};

UcpdModel model;

template <typename F>
void quietly(F f) {
    sim_time_spend_ns(kAccessNs);
    f();
}

}  // namespace

void chip_ucpd_host_attach_source(PdSourceModel* source) {
    model.source = source;
    if(source) pd_source_model_connect(source, &model);
    model.check_typec();
}

void chip_ucpd_host_reset() {
    // The id is lost with the old object, and an event left running would call end_tx() on the new
    // one at the same address.
    if(model.tx_event) sim_event_cancel(model.tx_event);
    model.~UcpdModel();
    new(&model) UcpdModel();
}

uint32_t chip_ucpd_host_discarded() { return model.discarded; }
void chip_ucpd_host_discard_next(uint32_t count) { model.discard_next = count; }
void chip_ucpd_host_stretch_next(SimTimeNs ns) { model.stretch_next = ns; }
uint32_t chip_ucpd_host_sent() { return model.sent; }

extern "C" {

uint32_t chip_ucpd1_reg_read(uint32_t offset) {
    sim_time_spend_ns(kAccessNs);
    switch(offset) {
    case CHIP_UCPD_CFGR1:
        return model.cfgr1;
    case CHIP_UCPD_CFGR2:
        return model.cfgr2;
    case CHIP_UCPD_CR:
        return model.cr & ~(CHIP_UCPD_CR_TXSEND | CHIP_UCPD_CR_TXHRST);
    case CHIP_UCPD_IMR:
        return model.imr;
    case CHIP_UCPD_SR:
        return model.sr | uint32_t(model.vstate(1)) << CHIP_UCPD_SR_VSTATE_CC1_SHIFT |
               uint32_t(model.vstate(2)) << CHIP_UCPD_SR_VSTATE_CC2_SHIFT;
    case CHIP_UCPD_RX_ORDSET:
        return model.rx_ordset;
    case CHIP_UCPD_RX_PAYSZ:
        return model.rx_paysz;
    default:
        return 0;
    }
}

void chip_ucpd1_reg_write(uint32_t offset, uint32_t value) {
    quietly([&] {
        switch(offset) {
        case CHIP_UCPD_CFGR1:
            model.cfgr1 = value;
            // Forgetting the reported states makes a source that is still attached raise its event
            // again after the next enable.
            if(!model.enabled()) {
                model.sr = 0;
                model.reported[0] = model.reported[1] = 0;
            }
            model.check_typec();
            break;
        case CHIP_UCPD_CFGR2:
            model.cfgr2 = value;
            break;
        case CHIP_UCPD_CR:
            // Stored before sending, so that a line selection in the same write already applies.
            // The send bits act once and are not kept.
            model.cr = value & ~(CHIP_UCPD_CR_TXSEND | CHIP_UCPD_CR_TXHRST);
            // With both bits set, the hard reset goes first and takes the wire, and the message is
            // then discarded.
            if(model.enabled() && (value & CHIP_UCPD_CR_TXHRST)) model.start_tx(true);
            if(model.enabled() && (value & CHIP_UCPD_CR_TXSEND)) model.start_tx(false);
            model.check_typec();
            break;
        case CHIP_UCPD_IMR:
            model.imr = value;
            if(model.sr & model.imr & 0xFFFFu) sim_irq_raise(CHIP_UCPD1_IRQ);
            break;
        case CHIP_UCPD_ICR:
            // The receive error flag goes with the message-end flag.
            if(value & CHIP_UCPD_SR_RXMSGEND) value |= CHIP_UCPD_SR_RXERR;
            model.sr &= ~value;
            break;
        case CHIP_UCPD_TX_ORDSET:
            model.tx_ordset = value;
            break;
        case CHIP_UCPD_TX_PAYSZ:
            model.tx_paysz = value & 0x3FF;
            break;
        default:
            break;
        }
    });
}

void chip_ucpd1_dead_battery_disable(void) {}

// Good for one message: pd_message() drops the pointer after a copy, and later messages overrun
// until the next call.
void chip_ucpd1_dma_rx_arm(uint8_t* buffer, size_t size) {
    model.rx_buffer = buffer;
    model.rx_size = size;
}
void chip_ucpd1_dma_rx_reset(void) {
    model.rx_buffer = nullptr;
    model.rx_size = 0;
}
// The next send picks the buffer up, and it must stay valid until that send ends, because end_tx()
// reads it.
void chip_ucpd1_dma_tx_start(const uint8_t* buffer, size_t size) {
    model.tx_buffer = buffer;
    model.tx_size = size;
}
void chip_ucpd1_dma_tx_reset(void) {}

// Called once at set-up, before any interrupt: the peripheral raises its
// line on a flag edge and the board dispatches it.
void chip_ucpd1_dma_set_channels(uint32_t, uint32_t) { chip_nvic_host_connect(CHIP_UCPD1_IRQ, "UCPD1", nullptr); }

}  // extern "C"
