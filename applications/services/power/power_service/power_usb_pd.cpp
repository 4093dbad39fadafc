// The sink side of USB Power Delivery 3.0 on SOP, over UCPD1 and its DMA.
#include "power_usb_pd.h"

#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "chip_ucpd.h"
#include "kernel.h"
#include "log.h"
#include "power.h"
#include "record.h"
#include "thread.h"
#include "yora_hal_bus.h"
#include "yora_hal_dma.h"
#include "yora_hal_gpio.h"
#include "yora_hal_interrupt.h"
#include "yora_mutex.h"
#include "yora_semaphore.h"
#include "yora_timer.h"

// Runs the sink as an event machine. The interrupt, two timers and calls from other threads put
// PdMessage items into one queue, and handle_message works them off on the thread that called
// power_usb_pd_alloc. A lone active CC line leads to line_change, which arms reception. Source
// capabilities then lead to a request for 5 V, Accept records the chosen entry, and PS_RDY reports
// the new voltage and current. The interrupt itself only acknowledges messages, since that cannot
// wait for the thread. The semaphore tx_idle_sem gives the transmitter to one message at a time,
// and cap_mutex guards the capability list.
#define TAG "UsbPD"

namespace {

constexpr uint32_t kQueueLength = 16;
constexpr uint32_t kCcPollMs = 500;
constexpr uint32_t kPpsKeepAliveMs = 10000;
constexpr uint32_t kTypecEventWaitMs = 50;   // the first Type-C event at set-up
constexpr uint32_t kTxIdleWaitMs = 100;      // a transmission never waits longer for the last one
constexpr uint32_t kDefaultVoltage = 5000;
constexpr uint8_t kHardResetsBeforeFallback = 2;

// Message types.
constexpr uint8_t kCtrlGoodCrc = 1, kCtrlAccept = 3, kCtrlReject = 4, kCtrlPsRdy = 6, kCtrlGetSinkCap = 8,
                  kCtrlSoftReset = 13, kCtrlNotSupported = 16;
constexpr uint8_t kDataSourceCapabilities = 1, kDataRequest = 2, kDataSinkCapabilities = 4;
constexpr uint8_t kRevision30 = 2;

// Read with the fixed layout in parse_capabilities, the first value gives 100 * 50 = 5000 mV and
// the second 180 * 50 = 9000 mV, both with 300 * 10 = 3000 mA.
constexpr uint32_t kSinkPdo5V = 0x0401912Cu, kSinkPdo9V = 0x0402D12Cu;
constexpr uint32_t kRdoNoUsbSuspend = 1u << 24, kRdoUsbComm = 1u << 25;

// These are unmasked while a CC line is in use and masked by receiver_off. The Type-C and hard
// reset interrupts are not among them, so they stay enabled from set-up onwards.
constexpr uint32_t kMessageIrqs = CHIP_UCPD_SR_RXORDDET | CHIP_UCPD_SR_RXMSGEND | CHIP_UCPD_SR_TXMSGSENT |
                                  CHIP_UCPD_SR_TXMSGDISC | CHIP_UCPD_SR_TXMSGABT;

// The interrupt queues CC states, receive results and hard resets, the timers queue the poll and
// the keep-alive, and other threads queue start and request.
enum PdEventId : uint32_t {
    PdEventIdCCState = 0,
    PdEventIdRxDone = 1,
    PdEventIdRxError = 2,
    PdEventIdHrst = 3,
    PdEventIdCCPoll = 4,
    PdEventIdStart = 5,
    PdEventIdRequest = 6,
    PdEventIdPpsKeepAlive = 7,
};

// The event decides which union member is valid. Events without a member, such as the poll, carry
// nothing else.
struct PdMessage {
    uint32_t event;
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc_state;
        struct {
            uint8_t ord_set_type;
            uint8_t data[32];
        } rx_done;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma;
        } request_power;
    };
};
// The event takes 4 bytes and the largest member 1 + 32 = 33, which alignment rounds up to 36, so
// a slot is 40 bytes.
static_assert(sizeof(PdMessage) == 40, "one queue slot");

}  // namespace

// The interrupt shares cc_irq_last, rx_msg, rx_irq_ord_set, src_rev_id and goodcrc_buf with the
// loop thread. The caps field is read by other threads too, so touch it only with cap_mutex held.
struct PowerUsbPd {
    YoraMessageQueue* message_queue;
    YoraTimer* cc_poll_timer;
    YoraTimer* pps_keep_alive_timer;
    // Holds 1 while the transmitter is free. Whoever starts a message takes it, and the interrupt
    // gives it back when that message was sent, discarded or aborted.
    YoraSemaphore* tx_idle_sem;
    YoraMutex* cap_mutex;
    PowerUsbPdCapability caps;
    // The position asked for last. It becomes caps.cap_id_current only when the source accepts.
    uint8_t req_cap_id;
    uint32_t req_voltage;
    uint32_t req_current;
    uint8_t cc_line;
    uint8_t cc_line_level;
    // Both line states packed as cc1 * 4 + cc2, so CC1 at 3 and CC2 at 0 give 12. The interrupt
    // queues a state only if it differs from this.
    uint8_t cc_irq_last;
    // The DMA writes straight into its data field, so the interrupt copies the message out before
    // it arms the next reception.
    PdMessage rx_msg;
    uint8_t rx_irq_ord_set;
    uint8_t tx_buf[32];
    uint8_t goodcrc_buf[2];  // its own: the interrupt may answer while tx_buf is on the wire
    uint8_t tx_len;
    uint8_t tx_msg_id;
    uint8_t src_rev_id;
    uint8_t rx_last_id;      // last message id taken from the source (0xFF: none since a reset)
    uint8_t hrst_count;
    bool started;
    bool pps_keep_alive;
    YoraThreadId thread;     // the power service's thread, which runs the handler
};

namespace {

uint32_t ucpd_read(uint32_t offset) { return chip_ucpd1_reg_read(offset); }
void ucpd_write(uint32_t offset, uint32_t value) { chip_ucpd1_reg_write(offset, value); }
void ucpd_set(uint32_t offset, uint32_t bits) { ucpd_write(offset, ucpd_read(offset) | bits); }
void ucpd_clear(uint32_t offset, uint32_t bits) { ucpd_write(offset, ucpd_read(offset) & ~bits); }

uint8_t vstate(uint32_t sr, uint32_t shift) { return static_cast<uint8_t>((sr >> shift) & 3u); }

// Levels 0 and 1 both give 500 mA, the least that is reported.
uint32_t passive_current(uint8_t level) { return level == 2 ? 1500 : level == 3 ? 3000 : 500; }

// Packs type, revision, message id and object count. Type 2 at revision 2 with id 3 and one object
// gives 0x2 + 0x80 + 0x600 + 0x1000 = 0x1682. Bits 5 and 8 stay clear, and these are the role bits
// from_source expects to be set in the other direction.
uint16_t header(const PowerUsbPd* pd, uint8_t type, uint8_t id, uint8_t objects) {
    // Sink, UFP.
    return static_cast<uint16_t>((type & 0x1F) | (pd->src_rev_id & 3u) << 6 | (id & 7u) << 9 | (objects & 7u) << 12);
}

void report(uint32_t voltage_mv, uint32_t current_ma) {
    auto* power = static_cast<Power*>(yora_record_open(RECORD_POWER));
    power_on_usb_pd_update(power, voltage_mv, current_ma);
    yora_record_close(RECORD_POWER);
}

// The caller must hold tx_idle_sem and leave the buffer alone until the interrupt releases it,
// because the DMA reads the data while it goes out. The DMA and the size are set up before TXSEND,
// which starts the transmission.
void transmit(const uint8_t* data, uint8_t size) {
    chip_ucpd1_dma_tx_reset();
    chip_ucpd1_dma_tx_start(data, size);
    ucpd_write(CHIP_UCPD_TX_ORDSET, CHIP_UCPD_ORDSET_SOP);
    ucpd_write(CHIP_UCPD_TX_PAYSZ, size);
    ucpd_set(CHIP_UCPD_CR, CHIP_UCPD_CR_TXSEND);
}

// From the loop thread: waits for the last transmission to end (bounded, so
// a lost completion cannot stop the power service for good).
bool send(PowerUsbPd* pd, uint8_t type, const uint32_t* objects, uint8_t count) {
    // Taken before tx_buf is written, as the previous message may still be read from it. It is not
    // released here on success, since that is the interrupt's part once the message has ended.
    if(yora_semaphore_acquire(pd->tx_idle_sem, kTxIdleWaitMs) != YoraStatusOk) {
        YORA_LOG_W(TAG, "Tx busy, message %u dropped", type);
        return false;
    }
    const uint16_t h = header(pd, type, pd->tx_msg_id, count);
    pd->tx_buf[0] = static_cast<uint8_t>(h);
    pd->tx_buf[1] = static_cast<uint8_t>(h >> 8);
    for(uint8_t i = 0; i < count; ++i) {
        // Objects go out lowest byte first, after the two header bytes. The largest count, 7,
        // fills 2 + 28 = 30 of the 32 bytes.
        for(uint8_t b = 0; b < 4; ++b) pd->tx_buf[2 + 4 * i + b] = static_cast<uint8_t>(objects[i] >> (8 * b));
    }
    pd->tx_len = static_cast<uint8_t>(2 + 4 * count);
    transmit(pd->tx_buf, pd->tx_len);
    return true;
}

void send_control(PowerUsbPd* pd, uint8_t type) { (void)send(pd, type, nullptr, 0); }

// Not_Supported exists only from revision 3.0 on, so a source that speaks an older one gets Reject
// instead.
void send_not_supported(PowerUsbPd* pd) {
    send_control(pd, pd->src_rev_id == kRevision30 ? kCtrlNotSupported : kCtrlReject);
}

// From the interrupt. A transmission still on the wire holds the line; the
// source repeats its message and that one is acknowledged.
void send_goodcrc(PowerUsbPd* pd, uint8_t id) {
    // Zero timeout, because an interrupt must not wait.
    if(yora_semaphore_acquire(pd->tx_idle_sem, 0) != YoraStatusOk) return;
    // The id is that of the received message, not tx_msg_id, as it tells the source which message
    // arrived.
    const uint16_t h = header(pd, kCtrlGoodCrc, id, 0);
    pd->goodcrc_buf[0] = static_cast<uint8_t>(h);
    pd->goodcrc_buf[1] = static_cast<uint8_t>(h >> 8);
    transmit(pd->goodcrc_buf, 2);
}

// The header and as many 32-bit objects as it counts.
bool whole_message(const uint8_t* data, uint32_t received) {
    if(received < 2) return false;
    // Bits 12 to 14 of the header are bits 4 to 6 of its second byte. One object needs 6 bytes
    // received, seven need 30.
    const uint32_t objects = (uint32_t(data[1]) >> 4) & 7u;
    return received >= 2 + 4 * objects;
}

// Bit 8 is the power role and bit 5 the data role. Both must be set, meaning a source that is also
// the host side.
bool from_source(uint16_t h) { return (h >> 8) & 1u && (h >> 5) & 1u; }

// Also stores the source's revision, which header uses for the GoodCRC that follows and for later
// messages. This happens before the loop thread handles the message.
bool ack_required(PowerUsbPd* pd, const PdMessage* msg) {
    if(msg->rx_done.ord_set_type != CHIP_UCPD_RX_ORDSET_SOP) return false;
    const uint16_t h = static_cast<uint16_t>(msg->rx_done.data[0] | msg->rx_done.data[1] << 8);
    if(!from_source(h)) return false;
    pd->src_rev_id = (h >> 6) & 3u;
    const uint8_t type = h & 0x1F;
    // Control type 1 is GoodCRC itself. It falls outside the range, as acknowledging an
    // acknowledgement would never end.
    if(((h >> 12) & 7u) == 0) return type >= 2 && type <= 24;
    return (type >= 1 && type <= 12) || type == 15;
}

void rx_arm(PowerUsbPd* pd) { chip_ucpd1_dma_rx_arm(pd->rx_msg.rx_done.data, sizeof pd->rx_msg.rx_done.data); }

void put_from_irq(PowerUsbPd* pd, const PdMessage& msg) { (void)yora_message_queue_put(pd->message_queue, &msg, 0); }

void power_usb_pd_irq(void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    const uint32_t sr = ucpd_read(CHIP_UCPD_SR);
    if(sr & (CHIP_UCPD_SR_TYPECEVT1 | CHIP_UCPD_SR_TYPECEVT2)) {
        ucpd_write(CHIP_UCPD_ICR, CHIP_UCPD_SR_TYPECEVT1 | CHIP_UCPD_SR_TYPECEVT2);
        const uint8_t cc1 = vstate(sr, CHIP_UCPD_SR_VSTATE_CC1_SHIFT);
        const uint8_t cc2 = vstate(sr, CHIP_UCPD_SR_VSTATE_CC2_SHIFT);
        // Switches the Type-C detectors off until the next poll clears these bits, so a bouncing
        // line cannot flood the queue with events.
        ucpd_set(CHIP_UCPD_CR, CHIP_UCPD_CR_CC1TCDIS | CHIP_UCPD_CR_CC2TCDIS);
        const uint8_t state = static_cast<uint8_t>(cc1 * 4 + cc2);
        if(state != pd->cc_irq_last) {
            PdMessage msg = {};
            msg.event = PdEventIdCCState;
            msg.cc_state.cc1 = cc1;
            msg.cc_state.cc2 = cc2;
            // Kept only once queued: a state the queue refused must be seen again.
            if(yora_message_queue_put(pd->message_queue, &msg, 0) == YoraStatusOk) pd->cc_irq_last = state;
        }
    }
    // Handled before the receive part, so a transmission that ended in this same interrupt has
    // already freed the line when send_goodcrc tries to take it.
    if(sr & CHIP_UCPD_SR_TXMSGSENT) {
        ucpd_write(CHIP_UCPD_ICR, CHIP_UCPD_SR_TXMSGSENT);
        yora_semaphore_release(pd->tx_idle_sem);
    }
    // A message that never went out frees the line too; the protocol retries.
    if(sr & (CHIP_UCPD_SR_TXMSGDISC | CHIP_UCPD_SR_TXMSGABT)) {
        ucpd_write(CHIP_UCPD_ICR, CHIP_UCPD_SR_TXMSGDISC | CHIP_UCPD_SR_TXMSGABT);
        yora_semaphore_release(pd->tx_idle_sem);
    }
    if(sr & (CHIP_UCPD_SR_HRSTSENT | CHIP_UCPD_SR_HRSTDISC)) {
        ucpd_write(CHIP_UCPD_ICR, CHIP_UCPD_SR_HRSTSENT | CHIP_UCPD_SR_HRSTDISC);
    }
    // The ordered set comes ahead of the message it starts. It is kept here, since the end of the
    // message may be signalled by a later interrupt.
    if(sr & CHIP_UCPD_SR_RXORDDET) {
        ucpd_write(CHIP_UCPD_ICR, CHIP_UCPD_SR_RXORDDET);
        pd->rx_irq_ord_set = static_cast<uint8_t>(ucpd_read(CHIP_UCPD_RX_ORDSET) & 7u);
    }
    if(sr & CHIP_UCPD_SR_RXMSGEND) {
        ucpd_write(CHIP_UCPD_ICR, CHIP_UCPD_SR_RXMSGEND);
        // Stops the DMA before the buffer is examined and copied. It runs again only from rx_arm
        // below.
        chip_ucpd1_dma_rx_reset();
        if(sr & CHIP_UCPD_SR_RXOVR) ucpd_write(CHIP_UCPD_ICR, CHIP_UCPD_SR_RXOVR);
        // A message shorter than its header says would be read partly from
        // the last message's bytes still in the buffer: a receive error.
        const bool error =
            (sr & CHIP_UCPD_SR_RXERR) || !whole_message(pd->rx_msg.rx_done.data, ucpd_read(CHIP_UCPD_RX_PAYSZ));
        if(!error) {
            pd->rx_msg.event = PdEventIdRxDone;
            pd->rx_msg.rx_done.ord_set_type = pd->rx_irq_ord_set;
            const PdMessage copy = pd->rx_msg;
            // Acknowledged only once queued. If the queue is full, the source gets no GoodCRC and
            // repeats the message, so nothing is lost unnoticed. The thread's reply waits in send
            // until this GoodCRC has left the wire.
            if(yora_message_queue_put(pd->message_queue, &copy, 0) == YoraStatusOk && ack_required(pd, &copy)) {
                send_goodcrc(pd, (copy.rx_done.data[1] >> 1) & 7u);
            }
        } else {
            PdMessage msg = {};
            msg.event = PdEventIdRxError;
            put_from_irq(pd, msg);
        }
        // Needed after errors as well, or no further message would be received.
        rx_arm(pd);
    }
    if(sr & CHIP_UCPD_SR_RXHRSTDET) {
        ucpd_write(CHIP_UCPD_ICR, CHIP_UCPD_SR_RXHRSTDET);
        PdMessage msg = {};
        msg.event = PdEventIdHrst;
        put_from_irq(pd, msg);
    }
}

// Kernel timer task: a full queue drops the tick instead of holding the
// timer task (and every event flag set from interrupts behind it).
void cc_poll_timer_callback(void* context) {
    PdMessage msg = {};
    msg.event = PdEventIdCCPoll;
    (void)yora_message_queue_put(static_cast<PowerUsbPd*>(context)->message_queue, &msg, 0);
}

void pps_timer_callback(void* context) {
    PdMessage msg = {};
    msg.event = PdEventIdPpsKeepAlive;
    (void)yora_message_queue_put(static_cast<PowerUsbPd*>(context)->message_queue, &msg, 0);
}

// Empties the capability list along with the line data, so send_request finds nothing to choose
// until the source advertises again.
void set_caps_line(PowerUsbPd* pd, uint32_t passive) {
    yora_mutex_acquire(pd->cap_mutex, YoraWaitForever);
    pd->caps.cc_line = pd->cc_line;
    pd->caps.passive_mode_current = passive;
    pd->caps.cap_number = 0;
    pd->caps.cap_id_current = 0;
    yora_mutex_release(pd->cap_mutex);
}

// The hard reset and Type-C interrupts stay unmasked, so a new attach is still noticed.
void receiver_off() {
    ucpd_clear(CHIP_UCPD_CR, CHIP_UCPD_CR_PHYRXEN);
    chip_ucpd1_dma_rx_reset();
    ucpd_clear(CHIP_UCPD_IMR, kMessageIrqs);
}

// Expects cc_line and cc_line_level to be set already. It leaves PHYRXEN to the callers, which
// turn the receiver on after the line has been selected and the DMA armed.
void line_change(PowerUsbPd* pd) {
    uint32_t passive = 500;
    // Message ids have three bits, so 0xFF matches none of them and the first message is always
    // taken as new.
    pd->rx_last_id = 0xFF;
    if(pd->cc_line == 0) {
        receiver_off();
    } else {
        if(pd->cc_line == 2) {
            ucpd_set(CHIP_UCPD_CR, CHIP_UCPD_CR_PHYCCSEL);
        } else {
            ucpd_clear(CHIP_UCPD_CR, CHIP_UCPD_CR_PHYCCSEL);
        }
        pd->tx_msg_id = 0;
        // Assumed until the first message from this source tells its real revision.
        pd->src_rev_id = kRevision30;
        rx_arm(pd);
        ucpd_set(CHIP_UCPD_IMR, kMessageIrqs);
        passive = passive_current(pd->cc_line_level);
    }
    set_caps_line(pd, passive);
    report(kDefaultVoltage, passive);
}

// Leaves the receiver off but keeps cc_line, so the polls see no change and Power Delivery stays
// off until the line itself changes.
void fallback(PowerUsbPd* pd) {
    receiver_off();
    const uint32_t passive = passive_current(pd->cc_line_level);
    set_caps_line(pd, passive);
    report(kDefaultVoltage, passive);
}

void ucpd_setup(PowerUsbPd* pd) {
    yora_hal_gpio_init_simple(&gpio_ucpd_cc1, GpioModeAnalog);
    yora_hal_gpio_init_simple(&gpio_ucpd_cc2, GpioModeAnalog);
    yora_hal_bus_enable(YoraHalBusUCPD1);
    uint32_t rx_channel = 0, tx_channel = 0;
    yora_check(yora_hal_dma_allocate_gpdma_channel(&rx_channel));
    yora_check(yora_hal_dma_allocate_gpdma_channel(&tx_channel));
    chip_ucpd1_dma_set_channels(rx_channel, tx_channel);
    // Clears UCPDEN together with the rest, so the clock and timing fields below are set while the
    // peripheral is disabled.
    ucpd_write(CHIP_UCPD_CFGR1, 0);
    ucpd_write(CHIP_UCPD_CFGR1, 1u << CHIP_UCPD_CFGR1_PSC_SHIFT | 9u << CHIP_UCPD_CFGR1_TRANSWIN_SHIFT |
                                    14u << CHIP_UCPD_CFGR1_IFRGAP_SHIFT | 13u << CHIP_UCPD_CFGR1_HBITCLKDIV_SHIFT);
    ucpd_clear(CHIP_UCPD_CR, CHIP_UCPD_CR_FRSRXEN);
    ucpd_write(CHIP_UCPD_IMR, CHIP_UCPD_SR_TYPECEVT1 | CHIP_UCPD_SR_TYPECEVT2 | CHIP_UCPD_SR_RXHRSTDET);
    ucpd_set(CHIP_UCPD_CFGR1, (CHIP_UCPD_ORDSET_EN_SOP | CHIP_UCPD_ORDSET_EN_HARD_RESET)
                                  << CHIP_UCPD_CFGR1_RXORDSETEN_SHIFT);
    chip_ucpd1_dead_battery_disable();
    ucpd_set(CHIP_UCPD_CFGR1, CHIP_UCPD_CFGR1_UCPDEN);
    ucpd_write(CHIP_UCPD_CR, 3u << CHIP_UCPD_CR_CCENABLE_SHIFT | 1u << CHIP_UCPD_CR_ANASUBMODE_SHIFT |
                                 CHIP_UCPD_CR_ANAMODE);
    ucpd_set(CHIP_UCPD_CFGR1, CHIP_UCPD_CFGR1_TXDMAEN | CHIP_UCPD_CFGR1_RXDMAEN);
    // Bounded: with nothing on the cable no event comes; the CC poll finds a
    // later attach.
    uint32_t waited = 0;
    while(!(ucpd_read(CHIP_UCPD_SR) & (CHIP_UCPD_SR_TYPECEVT1 | CHIP_UCPD_SR_TYPECEVT2)) && waited < kTypecEventWaitMs) {
        yora_delay_ms(1);
        ++waited;
    }
    if(waited >= kTypecEventWaitMs) YORA_LOG_D(TAG, "No Type-C event at start");
    ucpd_write(CHIP_UCPD_ICR, CHIP_UCPD_SR_TYPECEVT1 | CHIP_UCPD_SR_TYPECEVT2);
    // Installed last, with the Type-C flags already cleared. The state found at set-up is read by
    // reset_source instead of arriving as an event.
    yora_hal_interrupt_set_isr_ex(YoraHalInterruptIdUCPD1, YoraHalInterruptPriorityHighest, power_usb_pd_irq, pd);
}

// Takes the line state directly from the status register at start. With a source attached it also
// sends a hard reset, which makes a source that already had a contract start over and advertise
// again.
void reset_source(PowerUsbPd* pd) {
    const uint32_t sr = ucpd_read(CHIP_UCPD_SR);
    const uint8_t cc1 = vstate(sr, CHIP_UCPD_SR_VSTATE_CC1_SHIFT);
    const uint8_t cc2 = vstate(sr, CHIP_UCPD_SR_VSTATE_CC2_SHIFT);
    // The interrupt compares against what was last seen; this read is it.
    pd->cc_irq_last = static_cast<uint8_t>(cc1 * 4 + cc2);
    // Exactly one active line means an attached source. Both or neither count as no line.
    if((cc1 != 0) != (cc2 != 0)) {
        pd->cc_line = cc1 ? 1 : 2;
        pd->cc_line_level = cc1 ? cc1 : cc2;
    } else {
        pd->cc_line = 0;
        pd->cc_line_level = 0;
    }
    line_change(pd);
    if(pd->cc_line) {
        // The line must have been selected by line_change first, as the hard reset goes out on the
        // line PHYCCSEL names.
        ucpd_set(CHIP_UCPD_CR, CHIP_UCPD_CR_TXHRST);
        ucpd_set(CHIP_UCPD_CR, CHIP_UCPD_CR_PHYRXEN);
    }
}

void handle_start(PowerUsbPd* pd) {
    yora_check(!pd->started);
    ucpd_setup(pd);
    reset_source(pd);
    // The detectors rest until the first poll, which turns them on again.
    ucpd_set(CHIP_UCPD_CR, CHIP_UCPD_CR_CC1TCDIS | CHIP_UCPD_CR_CC2TCDIS);
    yora_check(yora_timer_start(pd->cc_poll_timer, kCcPollMs) == YoraStatusOk);
    pd->req_voltage = kDefaultVoltage;
    pd->req_current = 0;
    pd->started = true;
}

// Picks an entry, remembers the request and sends it. False means that no entry fits, and then
// neither the earlier request nor the timer is changed. The result is known only later, through
// Accept and PS_RDY.
bool send_request(PowerUsbPd* pd, uint32_t voltage, uint32_t current) {
    yora_mutex_acquire(pd->cap_mutex, YoraWaitForever);
    const PowerUsbPdCap* chosen = nullptr;
    for(size_t i = 0; i < pd->caps.cap_number; ++i) {
        const PowerUsbPdCap& c = pd->caps.cap[i];
        // A fixed entry must match the voltage exactly. The loop does not stop at a match, so the
        // last fitting entry wins. Current 0 fits every entry of that voltage.
        if(c.is_fixed && c.voltage_max == voltage && c.current_max >= current) chosen = &c;
    }
    if(!chosen) {
        for(size_t i = 0; i < pd->caps.cap_number; ++i) {
            const PowerUsbPdCap& c = pd->caps.cap[i];
            // Tried only when no fixed entry fits, so 9000 mV uses a fixed 9 V entry even if a PPS
            // range covers it.
            if(!c.is_fixed && c.voltage_min <= voltage && voltage <= c.voltage_max && c.current_max >= current) {
                chosen = &c;
            }
        }
    }
    if(!chosen) {
        yora_mutex_release(pd->cap_mutex);
        return false;
    }
    // The resolved value is stored in req_current, so a keep-alive repeats the same figure and
    // PS_RDY never reports 0 in its place.
    if(current == 0) current = chosen->current_max;
    // Copied because chosen points into the shared list, which may not be read once the mutex is
    // released.
    const PowerUsbPdCap cap = *chosen;
    yora_mutex_release(pd->cap_mutex);
    pd->req_voltage = voltage;
    pd->req_current = current;
    pd->req_cap_id = cap.pdo_id;
    uint32_t rdo = kRdoNoUsbSuspend | kRdoUsbComm | uint32_t(cap.pdo_id & 0xF) << 28;
    if(cap.is_fixed) {
        YORA_LOG_D(TAG, "Request fixed cap %u", cap.pdo_id);
        // Operating and maximum current in 10 mA steps. For entry 1 at 3000 mA both fields hold
        // 300, and the whole object is 0x1304B12C.
        rdo |= ((current / 10) & 0x3FF) << 10 | ((current / 10) & 0x3FF);
        yora_timer_stop(pd->pps_keep_alive_timer);
        pd->pps_keep_alive = false;
        send(pd, kDataRequest, &rdo, 1);
    } else {
        YORA_LOG_D(TAG, "Request PPS cap %u", cap.pdo_id);
        // Current in 50 mA steps and voltage in 20 mV steps, rounded down. 9000 mV and 3000 mA
        // become 450 and 60.
        rdo |= ((current / 50) & 0x7F) | ((voltage / 20) & 0xFFF) << 9;
        send(pd, kDataRequest, &rdo, 1);
        // The timer fires once, so each PPS request, keep-alives included, has to start it again.
        yora_check(yora_timer_start(pd->pps_keep_alive_timer, kPpsKeepAliveMs) == YoraStatusOk);
    }
    return true;
}

// Expects a message whose length whole_message has checked, as it reads count objects behind the
// header without a check of its own.
void parse_capabilities(PowerUsbPd* pd, const uint8_t* data, uint8_t count) {
    yora_mutex_acquire(pd->cap_mutex, YoraWaitForever);
    size_t n = 0;
    for(uint8_t i = 0; i < count && n < POWER_USB_PD_CAP_MAX; ++i) {
        const uint8_t* p = data + 2 + 4 * i;
        const uint32_t o = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        PowerUsbPdCap& c = pd->caps.cap[n];
        const uint32_t type = o >> 30;
        if(type == 0) {
            // A fixed entry has one voltage in 50 mV steps and a current in 10 mA steps, so fields
            // of 100 and 300 mean 5000 mV and 3000 mA.
            c.voltage_min = c.voltage_max = ((o >> 10) & 0x3FF) * 50;
            c.current_max = (o & 0x3FF) * 10;
            c.is_fixed = true;
        } else if(type == 3 && ((o >> 28) & 3) == 0) {
            // PPS limits come in 100 mV steps and the current in 50 mA steps, so 110, 33 and 60
            // mean 3300 to 11000 mV at 3000 mA.
            c.voltage_max = ((o >> 17) & 0xFF) * 100;
            c.voltage_min = ((o >> 8) & 0xFF) * 100;
            c.current_max = (o & 0x7F) * 50;
            c.is_fixed = false;
        } else {
            // The entry is skipped without advancing n, so the next one takes its slot.
            continue;
        }
        if(c.current_max > 3000) c.current_max = 3000;
        // Counts skipped entries too, because the request names the position in the source's own
        // list. If the second of three is skipped, the ids are 1 and 3.
        c.pdo_id = static_cast<uint8_t>(i + 1);
        ++n;
    }
    pd->caps.cap_number = n;
    yora_mutex_release(pd->cap_mutex);
}

void parse_sop0(PowerUsbPd* pd, const uint8_t* data) {
    const uint16_t h = static_cast<uint16_t>(data[0] | data[1] << 8);
    if(!from_source(h)) return;
    const uint8_t type = h & 0x1F;
    const uint8_t count = (h >> 12) & 7u;
    const uint8_t id = (h >> 9) & 7u;
    if(h & 0x8000u) {
        send_not_supported(pd);
        YORA_LOG_W(TAG, "Unsupported ext msg %u", type);
        return;
    }
    // Must come before the repeat check: a GoodCRC carries the id of our message, and storing that
    // in rx_last_id could make a real message look like a repeat. The id wraps from 7 to 0.
    if(count == 0 && type == kCtrlGoodCrc) {
        pd->tx_msg_id = (pd->tx_msg_id + 1) & 7u;
        return;
    }
    // A repeat of the last message (our GoodCRC did not get through) is not
    // acted on twice.
    if(id == pd->rx_last_id) return;
    pd->rx_last_id = id;
    if(count == 0) {
        switch(type) {
        case kCtrlAccept:
            yora_mutex_acquire(pd->cap_mutex, YoraWaitForever);
            pd->caps.cap_id_current = pd->req_cap_id;
            yora_mutex_release(pd->cap_mutex);
            break;
        case kCtrlPsRdy:
            // A keep-alive only renews the contract already reported, so its PS_RDY is swallowed
            // and the flag cleared.
            if(pd->pps_keep_alive) {
                pd->pps_keep_alive = false;
            } else {
                report(pd->req_voltage, pd->req_current);
            }
            break;
        case kCtrlGetSinkCap: {
            const uint32_t pdos[2] = {kSinkPdo5V, kSinkPdo9V};
            send(pd, kDataSinkCapabilities, pdos, 2);
            break;
        }
        case kCtrlSoftReset:
            // A soft reset is accepted and starts the message ids over; the
            // source then advertises again.
            pd->tx_msg_id = 0;
            send_control(pd, kCtrlAccept);
            break;
        default:
            send_not_supported(pd);
            YORA_LOG_W(TAG, "Unsupported control msg %u", type);
            break;
        }
        return;
    }
    if(type == kDataSourceCapabilities) {
        parse_capabilities(pd, data, count);
        // On the loop's own thread: no trip through its own queue.
        send_request(pd, kDefaultVoltage, 0);
        return;
    }
    send_not_supported(pd);
    YORA_LOG_W(TAG, "Unsupported data msg %u", type);
}

void handle_message(PowerUsbPd* pd, const PdMessage& msg) {
    switch(msg.event) {
    case PdEventIdCCState: {
        uint8_t line = 0, level = 0;
        if(msg.cc_state.cc1 && !msg.cc_state.cc2) {
            line = 1;
            level = msg.cc_state.cc1;
        } else if(msg.cc_state.cc2 && !msg.cc_state.cc1) {
            line = 2;
            level = msg.cc_state.cc2;
        }
        // Most polls end here. Going on would empty the capabilities and drop a working contract
        // twice a second.
        if(line == pd->cc_line) break;
        pd->cc_line = line;
        pd->cc_line_level = level;
        YORA_LOG_D(TAG, "CC change line:%u level:%u", line, level);
        pd->pps_keep_alive = false;
        pd->hrst_count = 0;
        pd->req_voltage = kDefaultVoltage;
        pd->req_current = 0;
        yora_timer_stop(pd->pps_keep_alive_timer);
        line_change(pd);
        if(line) ucpd_set(CHIP_UCPD_CR, CHIP_UCPD_CR_PHYRXEN);
        break;
    }
    case PdEventIdRxDone:
        // A message queued before a detach may be handled after it, and is dropped then.
        if(!pd->cc_line) break;
        if(msg.rx_done.ord_set_type == CHIP_UCPD_RX_ORDSET_SOP) {
            parse_sop0(pd, msg.rx_done.data);
        } else {
            YORA_LOG_W(TAG, "Unknown Ordered Set type %u", msg.rx_done.ord_set_type);
        }
        break;
    case PdEventIdRxError:
        YORA_LOG_W(TAG, "Rx error");
        break;
    case PdEventIdHrst:
        pd->req_voltage = kDefaultVoltage;
        pd->req_current = 0;
        pd->pps_keep_alive = false;
        yora_timer_stop(pd->pps_keep_alive_timer);
        // The source starts over: its old capabilities are void until it
        // advertises again, so nothing is asked of it meanwhile.
        yora_mutex_acquire(pd->cap_mutex, YoraWaitForever);
        pd->caps.cap_id_current = 0;
        pd->caps.cap_number = 0;
        yora_mutex_release(pd->cap_mutex);
        YORA_LOG_W(TAG, "HRST");
        pd->tx_msg_id = 0;
        pd->rx_last_id = 0xFF;
        // The first two hard resets only report 5 V again, the third gives up. The count restarts
        // with a line change, not with a successful contract.
        if(++pd->hrst_count > kHardResetsBeforeFallback) {
            pd->hrst_count = 0;
            fallback(pd);
            YORA_LOG_W(TAG, "Fallback to passive mode");
        } else {
            // The contract is gone and VBUS is back at 5 V: say so every time.
            report(kDefaultVoltage, passive_current(pd->cc_line_level));
        }
        break;
    case PdEventIdCCPoll: {
        ucpd_clear(CHIP_UCPD_CR, CHIP_UCPD_CR_CC1TCDIS | CHIP_UCPD_CR_CC2TCDIS);
        // The lines as they are now: a change whose event the full queue
        // refused is found here instead of never.
        const uint32_t sr = ucpd_read(CHIP_UCPD_SR);
        PdMessage now = {};
        now.event = PdEventIdCCState;
        now.cc_state.cc1 = vstate(sr, CHIP_UCPD_SR_VSTATE_CC1_SHIFT);
        now.cc_state.cc2 = vstate(sr, CHIP_UCPD_SR_VSTATE_CC2_SHIFT);
        // The interrupt reads and writes this field as well, so it is kept out while the polled
        // state is stored.
        YORA_CRITICAL_ENTER();
        pd->cc_irq_last = static_cast<uint8_t>(now.cc_state.cc1 * 4 + now.cc_state.cc2);
        YORA_CRITICAL_EXIT();
        // Calls itself once with the state just read, so a polled change takes the same path as
        // one from the interrupt.
        handle_message(pd, now);
        break;
    }
    case PdEventIdStart:
        handle_start(pd);
        break;
    case PdEventIdRequest:
        (void)send_request(pd, msg.request_power.voltage_mv, msg.request_power.current_ma);
        break;
    case PdEventIdPpsKeepAlive:
        // Set before the request, so the PS_RDY that answers it is recognised as a renewal.
        pd->pps_keep_alive = true;
        (void)send_request(pd, pd->req_voltage, pd->req_current);
        break;
    default:
        yora_crash("Unknown USB PD event");
    }
}

bool on_loop_thread(const PowerUsbPd* pd) { return yora_thread_get_current_id() == pd->thread; }

}  // namespace

extern "C" {

PowerUsbPd* power_usb_pd_alloc(YoraMessageQueue** queue) {
    yora_check(queue);
    auto* pd = static_cast<PowerUsbPd*>(calloc(1, sizeof(PowerUsbPd)));
    pd->message_queue = yora_message_queue_alloc(kQueueLength, sizeof(PdMessage));
    pd->cc_poll_timer = yora_timer_alloc(cc_poll_timer_callback, YoraTimerTypePeriodic, pd);
    pd->pps_keep_alive_timer = yora_timer_alloc(pps_timer_callback, YoraTimerTypeOnce, pd);
    // Starts full, as nothing is being transmitted yet.
    pd->tx_idle_sem = yora_semaphore_alloc(1, 1);
    pd->cap_mutex = yora_mutex_alloc(YoraMutexTypeNormal);
    pd->req_voltage = kDefaultVoltage;
    pd->rx_last_id = 0xFF;
    pd->thread = yora_thread_get_current_id();
    *queue = pd->message_queue;
    return pd;
}

void power_usb_pd_start(PowerUsbPd* pd) {
    yora_check(pd);
    // Carried out directly, since this thread is the one that empties the queue: waiting for space
    // in a full queue here would never end.
    if(on_loop_thread(pd)) {
        handle_start(pd);
        return;
    }
    PdMessage msg = {};
    msg.event = PdEventIdStart;
    yora_check(yora_message_queue_put(pd->message_queue, &msg, YoraWaitForever) == YoraStatusOk);
}

void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    yora_check(pd);
    if(on_loop_thread(pd)) {
        (void)send_request(pd, voltage_mv, current_ma);
        return;
    }
    PdMessage msg = {};
    msg.event = PdEventIdRequest;
    msg.request_power.voltage_mv = voltage_mv;
    msg.request_power.current_ma = current_ma;
    // Returns once the request is queued. Whether an entry fitted is not passed back to the
    // caller.
    yora_check(yora_message_queue_put(pd->message_queue, &msg, YoraWaitForever) == YoraStatusOk);
}

void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* out) {
    yora_check(pd);
    yora_check(out);
    // Copies the whole structure under the mutex, so the list and its count belong together.
    yora_mutex_acquire(pd->cap_mutex, YoraWaitForever);
    *out = pd->caps;
    yora_mutex_release(pd->cap_mutex);
}

void power_usb_pd_msg_handler(YoraEventLoopObject* queue, void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    PdMessage msg;
    // Takes one message per call without waiting. An empty queue is fatal here, so the loop must
    // call this only when a message is there.
    yora_check(yora_message_queue_get(static_cast<YoraMessageQueue*>(queue), &msg, 0) == YoraStatusOk);
    handle_message(pd, msg);
}

}  // extern "C"
