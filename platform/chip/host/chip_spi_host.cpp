// A master-mode, transmit-only SPI controller: a 16-frame transmit FIFO, a
// transfer size with its end-of-transfer flag, and a bit rate from CFG1's
// divider. A controller whose bus clock is off reads 0 and ignores writes.
#include "chip_spi_host.h"

#include <cstddef>
#include <deque>
#include <iterator>

#include "chip_rcc_host.h"

namespace {

constexpr SimTimeNs kAccessNs = 25;  // an APB access at 160 MHz, a few cycles
constexpr size_t kFifoFrames = 16;
constexpr SimTimeNs kNever = ~SimTimeNs(0);

struct Pending {
    SimTimeNs done_at;  // kNever until the transfer is started
    uint8_t byte;
};

struct Controller {
    bool clocked = false;
    uint32_t cr1 = 0, cr2 = 0, cfg1 = 0, cfg2 = 0;
    bool eot = false, txtf = false;
    uint32_t written = 0;  // frames written in this transfer
    uint32_t sent = 0;     // frames shifted out in this transfer
    SimTimeNs wire_free_at = 0;
    std::deque<Pending> fifo;
    ChipSpiHostReceiver receiver = nullptr;
    void* context = nullptr;
    uint64_t bytes_total = 0;
};

Controller spis[ChipSpiCount];

SimTimeNs frame_ns(const Controller& c) {
    const uint32_t bits = ((c.cfg1 >> CHIP_SPI_CFG1_DSIZE_SHIFT) & 0x1Fu) + 1;
    const uint32_t mbr = (c.cfg1 & CHIP_SPI_CFG1_MBR_MASK) >> CHIP_SPI_CFG1_MBR_SHIFT;
    // 160 MHz kernel clock: 6.25 ns, divided by 2^(MBR + 1).
    return (SimTimeNs(bits) * 25u << mbr) / 2u;
}

bool started(const Controller& c) { return (c.cr1 & CHIP_SPI_CR1_SPE) && (c.cr1 & CHIP_SPI_CR1_CSTART); }

// The frames not yet timed are the newest ones: only they are looked at.
void time_pending(Controller& c) {
    if(!started(c)) return;
    auto first = c.fifo.end();
    while(first != c.fifo.begin() && std::prev(first)->done_at == kNever) --first;
    for(auto it = first; it != c.fifo.end(); ++it) {
        Pending& p = *it;
        const SimTimeNs from = c.wire_free_at > sim_time_now_ns() ? c.wire_free_at : sim_time_now_ns();
        p.done_at = from + frame_ns(c);
        c.wire_free_at = p.done_at;
    }
}

uint32_t tsize(const Controller& c) { return c.cr2 & CHIP_SPI_CR2_TSIZE_MASK; }

// Hands over every byte whose last bit has left by now.
void advance(Controller& c) {
    while(!c.fifo.empty() && c.fifo.front().done_at <= sim_time_now_ns()) {
        const uint8_t byte = c.fifo.front().byte;
        c.fifo.pop_front();
        c.sent++;
        c.bytes_total++;
        if(tsize(c) && c.sent == tsize(c)) c.eot = true;
        if(c.receiver) c.receiver(c.context, byte);
    }
}

uint32_t status(Controller& c) {
    uint32_t sr = 0;
    if(c.fifo.size() < kFifoFrames) sr |= CHIP_SPI_SR_TXP;
    if(c.eot) sr |= CHIP_SPI_SR_EOT;
    if(c.txtf) sr |= CHIP_SPI_SR_TXTF;
    if(c.fifo.empty()) sr |= CHIP_SPI_SR_TXC;
    return sr;
}

Controller& at(ChipSpi spi) { return spis[spi < ChipSpiCount ? spi : ChipSpi1]; }

void push_byte(Controller& c, uint8_t value);

}  // namespace

extern "C" uint32_t chip_spi_reg_read(ChipSpi spi, uint32_t offset) {
    sim_time_spend_ns(kAccessNs);
    Controller& c = at(spi);
    if(!c.clocked) return 0;
    advance(c);
    switch(offset) {
    case CHIP_SPI_CR1: return c.cr1;
    case CHIP_SPI_CR2: return c.cr2;
    case CHIP_SPI_CFG1: return c.cfg1;
    case CHIP_SPI_CFG2: return c.cfg2;
    case CHIP_SPI_SR:
        // A full FIFO reads the same until its first frame has left.
        if(c.fifo.size() >= kFifoFrames && c.fifo.front().done_at != kNever) {
            sim_time_spend_ns(c.fifo.front().done_at - sim_time_now_ns());
            advance(c);
        }
        return status(c);
    default: return 0;
    }
}

extern "C" void chip_spi_reg_write(ChipSpi spi, uint32_t offset, uint32_t value) {
    sim_time_spend_ns(kAccessNs);
    Controller& c = at(spi);
    if(!c.clocked) return;
    advance(c);
    switch(offset) {
    case CHIP_SPI_CR1:
        if(!(value & CHIP_SPI_CR1_SPE)) {
            // Disabling flushes the FIFO and ends the transfer.
            c.fifo.clear();
            c.written = c.sent = 0;
            c.eot = c.txtf = false;
            value &= ~CHIP_SPI_CR1_CSTART;
        } else if(!(c.cr1 & CHIP_SPI_CR1_SPE)) {
            c.written = c.sent = 0;
        }
        c.cr1 = value;
        time_pending(c);
        break;
    case CHIP_SPI_CR2:
        // TSIZE can change only while the controller is off.
        if(!(c.cr1 & CHIP_SPI_CR1_SPE)) c.cr2 = value;
        break;
    case CHIP_SPI_CFG1:
        if(!(c.cr1 & CHIP_SPI_CR1_SPE)) c.cfg1 = value;
        break;
    case CHIP_SPI_CFG2:
        if(!(c.cr1 & CHIP_SPI_CR1_SPE)) c.cfg2 = value;
        break;
    case CHIP_SPI_IFCR:
        if(value & CHIP_SPI_IFCR_EOTC) {
            c.eot = false;
            // A new transfer of TSIZE frames may follow without disabling.
            if(c.fifo.empty()) c.written = c.sent = 0;
        }
        if(value & CHIP_SPI_IFCR_TXTFC) c.txtf = false;
        break;
    case CHIP_SPI_TXDR:
        push_byte(c, static_cast<uint8_t>(value));
        break;
    default:
        break;
    }
}

extern "C" void chip_spi_write_byte(ChipSpi spi, uint8_t value) {
    sim_time_spend_ns(kAccessNs);
    Controller& c = at(spi);
    if(!c.clocked) return;
    advance(c);
    push_byte(c, value);
}

namespace {

void push_byte(Controller& c, uint8_t value) {
    if(!(c.cr1 & CHIP_SPI_CR1_SPE)) return;
    // A frame written into a full FIFO, or past TSIZE, is lost, as on the chip.
    if(c.fifo.size() >= kFifoFrames || (tsize(c) && c.written >= tsize(c))) return;
    c.fifo.push_back({kNever, value});
    c.written++;
    if(tsize(c) && c.written == tsize(c)) c.txtf = true;
    time_pending(c);
}

}  // namespace

namespace {

void set_clocked(Controller& c, bool enable) {
    if(c.clocked && !enable) {
        advance(c);
        c.fifo.clear();
    }
    c.clocked = enable;
}

// A controller reset through the clock controller loses its registers and
// FIFO but stays wired to its device and keeps its bus clock.
void reset_through_rcc(void* context) {
    Controller& c = *static_cast<Controller*>(context);
    Controller fresh;
    fresh.clocked = c.clocked;
    fresh.receiver = c.receiver;
    fresh.context = c.context;
    fresh.bytes_total = c.bytes_total;
    c = std::move(fresh);
}

void clock_through_rcc(void* context, bool on) {
    set_clocked(*static_cast<Controller*>(context), on);
}

const bool watched = [] {
    chip_rcc_host_watch({CHIP_RCC_APB2RSTR, 12, clock_through_rcc, reset_through_rcc, &spis[ChipSpi1]});
    chip_rcc_host_watch({CHIP_RCC_APB1RSTR1, 14, clock_through_rcc, reset_through_rcc, &spis[ChipSpi2]});
    return true;
}();

}  // namespace

void chip_spi_host_attach(ChipSpi spi, ChipSpiHostReceiver receiver, void* context) {
    at(spi).receiver = receiver;
    at(spi).context = context;
}

void chip_spi_host_reset() {
    for(Controller& c : spis) c = Controller{};
}

uint64_t chip_spi_host_bytes_sent(ChipSpi spi) { return at(spi).bytes_total; }
