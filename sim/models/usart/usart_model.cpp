/*
 * Simulates a serial port by working out, when a byte is queued, the times at which it starts and
 * ends on the line. FIFO levels and flags are then derived by comparing those times with the `now`
 * of each access instead of being stored. Register accesses run advance() first, which moves
 * arrived bytes into the receive FIFO under the settings in force until then. Scheduled events do
 * the rest: deliver() hands sent bytes to the peer, and rx_event() wakes the device when a receive
 * or error interrupt is enabled.
 */
#include "usart_model.h"

#include <algorithm>
#include <limits>

#include "chip_usart.h"

namespace {

// Later than any real time, so a stalled byte compares as still waiting and never as finished.
constexpr SimTimeNs kNever = std::numeric_limits<SimTimeNs>::max();
// Indexed by the low four bits of PRESC; callers clamp the index to 11, so values 12 to 15 also
// divide by 256.
constexpr uint32_t kPrescalerDivisors[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

struct TxByte {
    uint8_t value;
    SimTimeNs start;  // enters the shift register (kNever while the line is stalled)
    SimTimeNs end;    // last bit on the line
    uint32_t baud;
};

struct RxByte {
    uint8_t value;
    SimTimeNs start;
    SimTimeNs end;
    uint32_t baud;
};

}  // namespace

struct UsartModel {
    UsartModelConfig config;
    uint32_t cr1 = 0, cr2 = 0, cr3 = 0, brr = 0, presc = 0;
    bool pe = false, fe = false, ne = false, ore = false, abrf = false, abre = false;
    bool abr_armed = false;
    // A frame that began before this moment is not measured, since its first edge was missed.
    SimTimeNs abr_armed_at = 0;

    // Holds the FIFO, the shift register and the bytes that have crossed but await deliver(),
    // oldest first. A byte whose start is later than now is still in the FIFO.
    std::deque<TxByte> tx;  // written and not yet handed to the peer
    // Earliest time the next byte can start, which keeps frames back to back without overlap.
    SimTimeNs tx_line_free = 0;
    // 0 means no event is pending; the same goes for rx_event.
    SimEventId delivery_event = 0;
    bool tc_cleared = false;  // TCCF written since the last transmission completed

    std::deque<RxByte> incoming;  // on the line towards the device
    SimTimeNs rx_line_free = 0;
    std::deque<uint8_t> rx_fifo;
    SimEventId rx_event = 0;
    // Meaningful only while rx_event is not 0.
    SimTimeNs rx_event_at = 0;

    std::vector<uint8_t> run;  // reused for each run handed to the peer
    uint64_t to_peer = 0, from_peer = 0;
    uint32_t ignored_writes = 0;
    SimTimeNs last_seen = 0;  // device time going back means a new run
};

namespace {

bool enabled(const UsartModel* m) { return m->cr1 & CHIP_USART_CR1_UE; }

// Returns 0 for a divider below 16, which callers treat as not configured. With a 160 MHz clock,
// PRESC 0 and BRR 1389 the result is 160000000 / 1389 = 115190.
uint32_t device_baud(const UsartModel* m) {
    const uint32_t divisor = kPrescalerDivisors[std::min<uint32_t>(m->presc & 0xF, 11)];
    const uint64_t clock = m->config.kernel_clock_hz / divisor;
    if(m->cr1 & CHIP_USART_CR1_OVER8) {
        // With 8x oversampling the divider's low four bits are stored shifted right by one, so
        // they are shifted back here: BRR 0x53 gives 0x50 | (3 << 1) = 0x56.
        const uint32_t usartdiv = (m->brr & 0xFFF0u) | ((m->brr & 0x7u) << 1);
        return usartdiv >= 16 ? uint32_t(2 * clock / usartdiv) : 0;
    }
    return m->brr >= 16 ? uint32_t(clock / m->brr) : 0;
}

uint32_t peer_baud(const UsartModel* m) { return m->config.peer_baud ? m->config.peer_baud : device_baud(m); }

// Counts from the newest byte back and stops at the first one that has already started, so a byte
// in the shift register does not take a FIFO slot.
size_t tx_waiting(const UsartModel* m, SimTimeNs now) {
    size_t waiting = 0;
    for(auto it = m->tx.rbegin(); it != m->tx.rend() && it->start > now; ++it) ++waiting;
    return waiting;
}

bool tx_complete(const UsartModel* m, SimTimeNs now) { return m->tx.empty() || m->tx.back().end <= now; }
// The TC flag: set when the last byte has left, cleared by TCCF until the
// next transmission completes.
bool tc_flag(const UsartModel* m, SimTimeNs now) { return tx_complete(m, now) && !m->tc_cleared; }

void deliver(void* context);

// Keeps at most one event pending, set for the end of the newest byte at that moment. Bytes queued
// later do not move it: write three bytes in a row and the event first fires at the end of byte
// one, then is set for the end of byte three and delivers two and three as one run.
void schedule_delivery(UsartModel* m) {
    if(m->delivery_event || m->tx.empty() || m->tx.back().end == kNever) return;
    m->delivery_event = sim_event_schedule(m->tx.back().end, deliver, m);
}

void raise_if_active(UsartModel* m, SimTimeNs now) {
    if(m->config.irq_line && usart_model_irq_active(m, now)) sim_irq_raise(m->config.irq_line);
}

// Hands every byte that has crossed to the peer, runs split where the
// device's rate changed, each read at the peer's rate of that moment.
void deliver(void* context) {
    auto* m = static_cast<UsartModel*>(context);
    // Cleared before anything else, because schedule_delivery() does nothing while an event id is
    // set.
    m->delivery_event = 0;
    const SimTimeNs now = sim_time_now_ns();
    while(!m->tx.empty() && m->tx.front().end <= now) {
        const uint32_t sent_baud = m->tx.front().baud;
        std::vector<uint8_t>& run = m->run;
        run.clear();
        // Bytes leave the queue before the peer is called, so a peer that answers from its
        // callback finds consistent state. The buffer is reused, so its data is good only during
        // the call.
        while(!m->tx.empty() && m->tx.front().end <= now && m->tx.front().baud == sent_baud) {
            bool framing_error = false;
            run.push_back(usart_model_read_at(m->tx.front().value, sent_baud, peer_baud(m), &framing_error));
            m->tx.pop_front();
        }
        m->to_peer += run.size();
        if(m->config.peer.receive) m->config.peer.receive(m->config.peer.context, run.data(), run.size());
    }
    schedule_delivery(m);
    // The last byte leaving may have set TC, which is an interrupt source when TCIE is on.
    raise_if_active(m, now);
}

// Moves the bytes that have arrived by `now` into the receive FIFO, as the
// receiver saw them at the moment each arrived (every state change happens at
// a register access, which advances first, so lazy is exact).
void advance(UsartModel* m, SimTimeNs now) {
    if(now < m->last_seen) {
        // A new run of the device (the clock restarted): its events are gone
        // with the old run, and so is everything that was on the line.
        m->delivery_event = m->rx_event = 0;
        m->tx.clear();
        m->incoming.clear();
        m->rx_fifo.clear();
        m->tx_line_free = m->rx_line_free = 0;
        m->cr1 = m->cr2 = m->cr3 = m->brr = m->presc = 0;
        m->pe = m->fe = m->ne = m->ore = m->abrf = m->abre = m->abr_armed = false;
    }
    m->last_seen = now;
    while(!m->incoming.empty() && m->incoming.front().end <= now) {
        const RxByte byte = m->incoming.front();
        m->incoming.pop_front();
        // A byte that ends while the port or its receiver is off is dropped without setting a
        // flag.
        if(!enabled(m) || !(m->cr1 & CHIP_USART_CR1_RE)) continue;
        bool framing_error = false;
        uint8_t value = usart_model_read_at(byte.value, byte.baud, device_baud(m), &framing_error);
        if(m->abr_armed && byte.start >= m->abr_armed_at) {
            // The 0x55 frame's edges give the sender's bit time exactly.
            m->abr_armed = false;
            m->abrf = true;
            if(byte.value == 0x55) {
                const uint32_t divisor = kPrescalerDivisors[std::min<uint32_t>(m->presc & 0xF, 11)];
                const uint64_t clock = m->config.kernel_clock_hz / divisor;
                if(m->cr1 & CHIP_USART_CR1_OVER8) {
                    // Adding half the rate rounds to the nearest divider. At 160 MHz and 115200
                    // baud this gives 2778 = 0xADA, stored as 0xAD0 | (0xA >> 1) = 0xAD5;
                    // device_baud() turns that back into 0xADA.
                    const uint32_t usartdiv = uint32_t((2 * clock + byte.baud / 2) / byte.baud);
                    m->brr = (usartdiv & 0xFFF0u) | ((usartdiv & 0xFu) >> 1);
                } else {
                    // The same rounding for 16x oversampling: 160 MHz at 115200 baud gives 1389.
                    m->brr = uint32_t((clock + byte.baud / 2) / byte.baud);
                }
                // The byte was read above at the old rate, so the garbled value and its framing
                // error are replaced by what the measured rate would have read.
                value = 0x55;
                framing_error = false;
            } else {
                // ABRF is set as well, so software waiting on ABRF alone still stops; BRR keeps
                // its value and the byte goes into the FIFO as read at the old rate.
                m->abre = true;
            }
        }
        // On overrun the newest byte is lost and the eight older ones stay. The lost byte's
        // framing error is not recorded either.
        if(m->rx_fifo.size() >= CHIP_USART_FIFO_DEPTH) {
            m->ore = true;
            continue;
        }
        m->rx_fifo.push_back(value);
        if(framing_error) m->fe = true;
    }
}

void rx_event(void* context);

// An event is needed only when an arrival could raise an interrupt; a polling driver picks bytes
// up through advance(). A pending event that is due no later than the front byte is kept, since
// rx_event() sets the next one itself.
void schedule_rx_event(UsartModel* m) {
    const bool wants = m->cr1 & (CHIP_USART_CR1_RXFNEIE | CHIP_USART_CR1_PEIE) || m->cr3 & CHIP_USART_CR3_EIE;
    if(!wants || m->incoming.empty()) return;
    const SimTimeNs at = m->incoming.front().end;
    if(m->rx_event && m->rx_event_at <= at) return;
    if(m->rx_event) sim_event_cancel(m->rx_event);
    m->rx_event_at = at;
    m->rx_event = sim_event_schedule(at, rx_event, m);
}

void rx_event(void* context) {
    auto* m = static_cast<UsartModel*>(context);
    m->rx_event = 0;
    const SimTimeNs now = sim_time_now_ns();
    advance(m, now);
    raise_if_active(m, now);
    schedule_rx_event(m);
}

void disable(UsartModel* m, SimTimeNs now) {
    // Everything not yet on the far end is abandoned, the FIFOs and flags reset.
    while(!m->tx.empty() && m->tx.back().end > now) m->tx.pop_back();
    // Without this, the first byte after re-enabling would wait for the frames just abandoned.
    m->tx_line_free = now;
    m->rx_fifo.clear();
    m->pe = m->fe = m->ne = m->ore = m->abrf = m->abre = false;
    m->abr_armed = false;
}

uint32_t status(UsartModel* m, SimTimeNs now) {
    uint32_t isr = 0;
    if(m->pe) isr |= CHIP_USART_ISR_PE;
    if(m->fe) isr |= CHIP_USART_ISR_FE;
    if(m->ne) isr |= CHIP_USART_ISR_NE;
    if(m->ore) isr |= CHIP_USART_ISR_ORE;
    if(!m->rx_fifo.empty()) isr |= CHIP_USART_ISR_RXFNE;
    // With UE clear the transmit flags and acknowledges read 0, so a disabled port never looks
    // ready to send.
    if(!enabled(m)) return isr;
    const size_t waiting = tx_waiting(m, now);
    if(tc_flag(m, now)) isr |= CHIP_USART_ISR_TC;
    // Nine bytes written at once to an idle port fill it: the first goes straight to the shift
    // register and eight wait. A tenth at that moment is dropped by transmit().
    if(waiting < CHIP_USART_FIFO_DEPTH) isr |= CHIP_USART_ISR_TXFNF;
    if(waiting == 0) isr |= CHIP_USART_ISR_TXFE;
    if(m->abre) isr |= CHIP_USART_ISR_ABRE;
    if(m->abrf) isr |= CHIP_USART_ISR_ABRF;
    if(m->cr1 & CHIP_USART_CR1_TE) isr |= CHIP_USART_ISR_TEACK;
    if(m->cr1 & CHIP_USART_CR1_RE) isr |= CHIP_USART_ISR_REACK;
    return isr;
}

void transmit(UsartModel* m, uint8_t value, SimTimeNs now) {
    if(!enabled(m) || !(m->cr1 & CHIP_USART_CR1_TE)) return;
    if(tx_waiting(m, now) >= CHIP_USART_FIFO_DEPTH) return;  // lost, as on the chip
    m->tc_cleared = false;
    const uint32_t baud = device_baud(m);
    // Queued with no end time, so it takes a slot until the port is disabled, the FIFO is flushed
    // or the device restarts, and no delivery is scheduled for it.
    if(m->config.faults.tx_stalled || baud == 0) {
        m->tx.push_back(TxByte{value, kNever, kNever, baud});
        return;
    }
    // Starts at once on an idle line, otherwise right behind the previous frame. At 115200 baud
    // two bytes written at time 0 occupy 0 to 86805 ns and 86805 to 173610 ns.
    const SimTimeNs start = std::max(now, m->tx_line_free);
    const SimTimeNs end = start + usart_model_frame_ns(baud);
    m->tx_line_free = end;
    m->tx.push_back(TxByte{value, start, end, baud});
    schedule_delivery(m);
}

}  // namespace

UsartModel* usart_model_alloc(const UsartModelConfig& config) {
    auto* m = new UsartModel;
    m->config = config;
    return m;
}

void usart_model_free(UsartModel* m) {
    if(!m) return;
    if(m->delivery_event) sim_event_cancel(m->delivery_event);
    if(m->rx_event) sim_event_cancel(m->rx_event);
    delete m;
}

// Bytes still on their way from the peer, the byte counters and the peer's settings survive the
// reset.
void usart_model_reset(UsartModel* m, SimTimeNs now) {
    advance(m, now);
    disable(m, now);
    m->cr1 = m->cr2 = m->cr3 = m->brr = m->presc = 0;
    m->tc_cleared = false;
}

uint32_t usart_model_read(UsartModel* m, uint32_t offset, SimTimeNs now) {
    advance(m, now);
    switch(offset) {
    case CHIP_USART_CR1:
        return m->cr1;
    case CHIP_USART_CR2:
        return m->cr2;
    case CHIP_USART_CR3:
        return m->cr3;
    case CHIP_USART_BRR:
        return m->brr;
    case CHIP_USART_PRESC:
        return m->presc;
    case CHIP_USART_ISR:
        return status(m, now);
    case CHIP_USART_RDR: {
        // Reading an empty FIFO gives 0 and changes nothing; otherwise the read consumes the byte.
        if(m->rx_fifo.empty()) return 0;
        const uint8_t value = m->rx_fifo.front();
        m->rx_fifo.pop_front();
        schedule_rx_event(m);
        return value;
    }
    default:
        return 0;
    }
}

void usart_model_write(UsartModel* m, uint32_t offset, uint32_t value, SimTimeNs now) {
    advance(m, now);
    switch(offset) {
    case CHIP_USART_CR1: {
        const bool was_enabled = enabled(m);
        // Judged by UE before this write, so one write may set UE and OVER8 together. When
        // refused, only the OVER8 bit keeps its old value and the rest of the write is taken.
        if(was_enabled && ((value ^ m->cr1) & CHIP_USART_CR1_OVER8)) {
            ++m->ignored_writes;
            value = (value & ~CHIP_USART_CR1_OVER8) | (m->cr1 & CHIP_USART_CR1_OVER8);
        }
        m->cr1 = value;
        if(was_enabled && !enabled(m)) disable(m, now);
        break;
    }
    case CHIP_USART_CR2:
        // Only the 0 to 1 step arms detection; writing CR2 again with ABREN still set does not. A
        // further measurement is requested through ABRRQ.
        if((value & CHIP_USART_CR2_ABREN) && !(m->cr2 & CHIP_USART_CR2_ABREN)) {
            m->abr_armed = true;
            m->abr_armed_at = now;
        }
        if(!(value & CHIP_USART_CR2_ABREN)) m->abr_armed = false;
        m->cr2 = value;
        break;
    case CHIP_USART_CR3:
        m->cr3 = value;
        break;
    case CHIP_USART_BRR:
    case CHIP_USART_PRESC:
        if(enabled(m)) {
            ++m->ignored_writes;
            break;
        }
        (offset == CHIP_USART_BRR ? m->brr : m->presc) = value & 0xFFFFu;
        break;
    case CHIP_USART_RQR:
        if(value & CHIP_USART_RQR_ABRRQ) {
            m->abrf = m->abre = false;
            m->abr_armed = m->cr2 & CHIP_USART_CR2_ABREN;
            m->abr_armed_at = now;
        }
        if(value & CHIP_USART_RQR_RXFRQ) m->rx_fifo.clear();
        // Flushes only the bytes still waiting. One in the shift register finishes, and the line
        // is free again from its end.
        if(value & CHIP_USART_RQR_TXFRQ) {
            while(!m->tx.empty() && m->tx.back().start > now) m->tx.pop_back();
            m->tx_line_free = m->tx.empty() ? now : std::max(now, m->tx.back().end);
        }
        break;
    case CHIP_USART_ICR:
        if(value & CHIP_USART_ICR_PECF) m->pe = false;
        if(value & CHIP_USART_ICR_FECF) m->fe = false;
        if(value & CHIP_USART_ICR_NECF) m->ne = false;
        if(value & CHIP_USART_ICR_ORECF) m->ore = false;
        // While bytes are still going out TC is clear anyway and sets when they are done.
        if((value & CHIP_USART_ICR_TCCF) && tx_complete(m, now)) m->tc_cleared = true;
        break;
    case CHIP_USART_TDR:
        transmit(m, uint8_t(value), now);
        break;
    default:
        break;
    }
    // The write may have enabled an interrupt while bytes are already on the line, so an event may
    // be needed now.
    schedule_rx_event(m);
    // These two registers hold the interrupt enables, so a source that is already active must
    // raise the line as soon as it is enabled.
    if(offset == CHIP_USART_CR1 || offset == CHIP_USART_CR3) raise_if_active(m, now);
}

bool usart_model_irq_active(UsartModel* m, SimTimeNs now) {
    advance(m, now);
    if((m->cr1 & CHIP_USART_CR1_RXFNEIE) && !m->rx_fifo.empty()) return true;
    if((m->cr3 & CHIP_USART_CR3_EIE) && (m->fe || m->ne || m->ore)) return true;
    if((m->cr1 & CHIP_USART_CR1_PEIE) && m->pe) return true;
    return (m->cr1 & CHIP_USART_CR1_TCIE) && enabled(m) && tc_flag(m, now);
}

SimTimeNs usart_model_tx_next_change_ns(UsartModel* m, SimTimeNs now) {
    if(!enabled(m) || m->tx.empty() || m->tx.back().end == kNever) return 0;
    // The FIFO's level changes when its oldest byte moves into the shift
    // register; with nothing waiting, completion comes with the last bit.
    const size_t waiting = tx_waiting(m, now);
    // Waiting bytes sit at the tail, so this is the oldest of them: with five queued and three
    // waiting it is index 2.
    if(waiting) return m->tx[m->tx.size() - waiting].start;
    return m->tx.back().end > now ? m->tx.back().end : 0;
}

// The rate is fixed for each byte as it is sent; the device's rate is looked up only on arrival.
// If neither side has a rate, frames take no time and read unchanged.
void usart_model_peer_send(UsartModel* m, const uint8_t* data, size_t size) {
    const SimTimeNs now = sim_time_now_ns();
    advance(m, now);
    const uint32_t baud = peer_baud(m);
    const SimTimeNs frame = baud ? usart_model_frame_ns(baud) : 0;
    for(size_t i = 0; i < size; ++i) {
        const SimTimeNs start = std::max(now, m->rx_line_free);
        m->rx_line_free = start + frame;
        m->incoming.push_back(RxByte{data[i], start, start + frame, baud});
    }
    // Counted when sent, including bytes the device later drops.
    m->from_peer += size;
    schedule_rx_event(m);
}

// Bytes already on their way to the device keep their old rate, while bytes coming from it are
// read at the rate in force when deliver() runs.
void usart_model_set_peer_baud(UsartModel* m, uint32_t baud) { m->config.peer_baud = baud; }
uint32_t usart_model_peer_baud(const UsartModel* m) { return m->config.peer_baud; }
void usart_model_set_peer(UsartModel* m, const UsartModelPeer& peer) { m->config.peer = peer; }
// Affects only bytes written from now on; those already queued keep the times they were given.
void usart_model_set_faults(UsartModel* m, const UsartModelFaults& faults) { m->config.faults = faults; }
uint32_t usart_model_device_baud(const UsartModel* m) { return device_baud(m); }
bool usart_model_enabled(const UsartModel* m) { return enabled(m); }
uint64_t usart_model_bytes_to_peer(const UsartModel* m) { return m->to_peer; }
uint64_t usart_model_bytes_from_peer(const UsartModel* m) { return m->from_peer; }
uint32_t usart_model_ignored_writes(const UsartModel* m) { return m->ignored_writes; }

SimTimeNs usart_model_frame_ns(uint32_t baud) { return baud ? 10'000'000'000ULL / baud : 0; }

uint8_t usart_model_read_at(uint8_t byte, uint32_t sent_baud, uint32_t read_baud, bool* framing_error) {
    *framing_error = false;
    if(sent_baud == 0 || read_baud == 0) return byte;
    // 64-bit values keep the multiplications below from overflowing at high rates.
    const uint64_t high = std::max(sent_baud, read_baud), low = std::min(sent_baud, read_baud);
    // The limit is 3 % of the lower rate, inclusive: 115200 against 118656 differs by 3456 and
    // passes, while 118657 is garbled.
    if((high - low) * 100 <= 3 * low) return byte;
    // Sampling at the wrong bit time reads some other pattern: a fixed mix of
    // the byte and the ratio of the rates, so the same mismatch always reads
    // the same, and a stop bit that is seldom where it belongs.
    const uint32_t ratio = uint32_t(uint64_t(sent_baud) * 1000 / read_baud);
    uint32_t h = (uint32_t(byte) + 1) * 2654435761u ^ ratio * 40503u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    uint8_t read = uint8_t(h);
    // The mix can happen to give the sent byte; flipping some bits ensures that a mismatch always
    // shows.
    if(read == byte) read ^= 0x5A;
    *framing_error = (h >> 8) & 1;
    return read;
}
