/*
 * Plays the source end of a USB Power Delivery link as a set of timers on the simulator's event
 * queue. Attaching raises VBUS to 5 V and schedules the capabilities; the sink's messages come in
 * through receive(), which answers with GoodCRC and queues any reply. Queued messages go out
 * singly through next(), transmit() and on_wire_end(), then wait until receive() sees the matching
 * GoodCRC or no_ack() retries or gives up. An accepted request is held in the pending fields until
 * ready() moves VBUS and queues PS_RDY. Detach and hard reset cut across this by cancelling timers
 * and emptying the queue, and start_over() begins again after a reset.
 */
#include "pd_source_model.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr SimTimeNs kMs = 1'000'000;
constexpr SimTimeNs kBitNs = 3333;                  // 300 kbit/s
constexpr SimTimeNs kSendCapsNs = 150 * kMs;        // after VBUS, and between unanswered caps
// Counts calls of send_caps() that queue a message, not transmissions: each one may go on the wire
// three times before it is given up.
constexpr uint32_t kCapsCount = 50;
constexpr SimTimeNs kReceiveNs = 1100 * 1000;       // GoodCRC must start within this
constexpr uint32_t kRetries = 2;
constexpr SimTimeNs kTransitionNs = 30 * kMs;       // Accept to PS_RDY
constexpr SimTimeNs kPpsTimeoutNs = 15'000 * kMs;
constexpr SimTimeNs kRecoverNs = 750 * kMs;         // VBUS off after a hard reset

// Message types.
constexpr uint8_t kGoodCrc = 1, kAccept = 3, kReject = 4, kPsRdy = 6, kGetSourceCap = 7, kSoftReset = 13;
constexpr uint8_t kSourceCapabilities = 1, kRequest = 2;

// Packs the 16-bit message header: type in bits 0-4, id in bits 9-11, object count in bits 12-14.
// An Accept with id 0 and no objects is 0x03 | 0x20 | 0x80 | 0x100 = 0x01A3.
uint16_t header(uint8_t type, uint8_t id, uint8_t objects) {
    // Source, DFP, revision 3.0.
    return static_cast<uint16_t>(type | 1u << 5 | 2u << 6 | 1u << 8 | (id & 7u) << 9 | (objects & 7u) << 12);
}

// Voltage goes in 50 mV steps from bit 10, current in 10 mA steps from bit 0, and division drops
// any remainder. 9 V at 2 A gives 180 << 10 | 200 = 0x2D0C8.
uint32_t fixed_pdo(const PdSourcePdo& p, bool first) {
    uint32_t o = ((p.max_mv / 50) & 0x3FF) << 10 | ((p.max_ma / 10) & 0x3FF);
    if(first) o |= 1u << 27 | 1u << 26;  // unconstrained power, USB communications
    return o;
}

// The two top bits mark an augmented PDO. Voltages are in 100 mV steps and current in 50 mA steps,
// so 3.3-11 V at 3 A stores 110, 33 and 60.
uint32_t pps_apdo(const PdSourcePdo& p) {
    return 3u << 30 | ((p.max_mv / 100) & 0xFF) << 17 | ((p.min_mv / 100) & 0xFF) << 8 | ((p.max_ma / 50) & 0x7F);
}

}  // namespace

// Counts 64 preamble bits, 20 for SOP, 10 per byte after 4b5b coding, 40 for the CRC and 5 for
// EOP. A bare two-byte header takes 149 bits, or 496,617 ns.
SimTimeNs pd_wire_time_ns(size_t size) { return (64 + 20 + 10 * size + 40 + 5) * kBitNs; }

// One restartable timer. The scheduler is given the slot's address, so a slot must stay where it
// is while its event is pending; an id of 0 means nothing is pending.
struct Slot {
    PdSourceModel* model = nullptr;
    void (*action)(PdSourceModel*) = nullptr;
    SimEventId id = 0;
};

class PdSourceModel {
public:
    explicit PdSourceModel(const PdSourceConfig& config) : config_(config) {
        at(config_.attach_at_ns, [](PdSourceModel* m) { m->attach(); }, &attach_event_);
        // A detach time of 0 means the cable stays in, so no event is scheduled for it.
        if(config_.faults.detach_at_ns) at(config_.faults.detach_at_ns, [](PdSourceModel* m) { m->detach(); }, &detach_event_);
    }
    // Pending events point at slots inside this object, so each slot has to be cancelled before
    // the memory goes. A new slot must be added to this list too.
    ~PdSourceModel() {
        for(Slot* s : {&attach_event_, &detach_event_, &caps_event_, &wire_event_, &retry_event_, &ps_rdy_event_,
                       &pps_event_, &recover_event_, &goodcrc_event_, &raw_event_}) {
            cancel(s);
        }
    }

    void connect(PdSourcePort* port) { port_ = port; }
    const PdSourceState& state() const { return state_; }
    // wire_event_ is pending from transmit() to on_wire_end(), including any wait for a busy line.
    // GoodCRCs and raw bytes use other slots and do not count here.
    bool transmitting() const { return wire_event_.id != 0; }

    uint8_t cc_state(uint8_t line) const {
        // Only the configured line carries Rp; the other reads 0, which is how the sink learns the
        // cable's orientation.
        return state_.attached && line == config_.cc_line ? config_.rp_level : 0;
    }

    void receive(const uint8_t* bytes, size_t size) {
        // The observer is told before the checks below, so it also sees messages that the source
        // ignores while detached or resetting.
        if(config_.on_sink_message) config_.on_sink_message(bytes, size);
        // The size test also protects the two header bytes read next.
        if(!state_.attached || resetting_ || size < 2) return;
        const uint16_t h = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
        const uint8_t type = h & 0x1F;
        const uint8_t objects = (h >> 12) & 7;
        const uint8_t id = (h >> 9) & 7;
        // Bit 8 is the power role and bit 5 the data role; a sink acting as UFP sends both as 0.
        const bool from_sink = !((h >> 8) & 1) && !((h >> 5) & 1);
        if(!from_sink || size != 2u + 4u * objects) {
            note("garbled message from the sink (" + std::to_string(size) + " bytes)");
            return;
        }
        if(objects == 0 && type == kGoodCrc) {
            // A GoodCRC with another id, or one that comes when nothing is outstanding, changes
            // nothing.
            if(awaiting_ && id == tx_id_) {
                // This has to be cleared before after_ack(), because next() refuses to send while
                // an acknowledgement is outstanding.
                awaiting_ = false;
                // Message ids have three bits, so 7 is followed by 0.
                tx_id_ = (tx_id_ + 1) & 7;
                cancel(&retry_event_);
                if(sent_caps_) caps_acked_ = true;
                after_ack();
            }
            return;
        }
        // With this fault the message is not acted on either, but the sink's GoodCRCs are still
        // taken above.
        if(config_.faults.no_goodcrc) return;
        send_goodcrc(id);
        // A repeat means the sink missed the GoodCRC, so it is acknowledged again but must not be
        // handled twice, or one Request would be answered twice.
        if(last_rx_id_ == id) return;  // a retransmission
        last_rx_id_ = id;
        // The size check guarantees four bytes per object. The top byte is widened to unsigned
        // first, since shifting it by 24 as an int could run into the sign bit.
        const uint32_t object = objects ? uint32_t(bytes[2] | bytes[3] << 8 | bytes[4] << 16 | uint32_t(bytes[5]) << 24) : 0;
        if(objects == 0) {
            note("sink: control " + std::to_string(type));
            if(type == kGetSourceCap) queue_message(caps_message());
            if(type == kSoftReset) {
                tx_id_ = 0;
                // Both replies are queued now, but the capabilities leave only after the Accept is
                // acknowledged or given up.
                queue_message(control(kAccept));
                queue_message(caps_message());
            }
        } else if(type == kRequest) {
            handle_request(object);
        } else {
            note("sink: data " + std::to_string(type));
        }
    }

    void send_hard_reset_now() {
        if(!state_.attached) return;
        note("source: hard reset");
        ++state_.hard_resets_sent;
        if(port_) port_->pd_hard_reset();
        hard_reset();
    }

    void send_control_now(uint8_t type) { queue_message(control(type)); }

    // The bytes are copied because delivery comes later than this call. They bypass queue_ but
    // still reserve the line, so a queued message started afterwards waits for them. There is room
    // for one raw message at a time.
    void send_raw_now(const uint8_t* bytes, size_t size) {
        if(!state_.attached) return;
        raw_.assign(bytes, bytes + size);
        note("source: raw " + std::to_string(size) + " bytes");
        const SimTimeNs start = line_free_ns_ > sim_time_now_ns() ? line_free_ns_ : sim_time_now_ns();
        line_free_ns_ = start + pd_wire_time_ns(size);
        at(line_free_ns_, [](PdSourceModel* m) {
            if(m->port_ && m->state_.attached) m->port_->pd_message(m->raw_.data(), m->raw_.size());
        }, &raw_event_);
    }

    // The sink began this reset, so the port is not told of it, unlike in send_hard_reset_now().
    void receive_hard_reset() {
        if(!state_.attached) return;
        ++state_.hard_resets_received;
        note("sink: hard reset");
        hard_reset();
    }

private:
    using Action = void (*)(PdSourceModel*);

    // Schedules an action on a slot, replacing whatever was pending there, so each slot has at
    // most one event.
    void at(SimTimeNs when, Action action, Slot* slot) {
        cancel(slot);
        slot->model = this;
        slot->action = action;
        slot->id = sim_event_schedule(when, [](void* c) {
            auto* s = static_cast<Slot*>(c);
            // Cleared before the action runs, so the action can use the slot again. on_wire_end()
            // depends on this: if the port acknowledges from inside pd_message(), next() must find
            // wire_event_ idle.
            s->id = 0;
            s->action(s->model);
        }, slot);
    }
    void after(SimTimeNs delay, Action action, Slot* slot) { at(sim_time_now_ns() + delay, action, slot); }
    static void cancel(Slot* slot) {
        if(slot->id) sim_event_cancel(slot->id);
        slot->id = 0;
    }

    void note(const std::string& what) {
        char t[32];
        std::snprintf(t, sizeof t, "%9.3f ms ", sim_time_now_ns() / 1e6);
        state_.log.push_back(t + what);
    }

    void set_vbus(uint32_t mv, uint32_t ma) {
        state_.vbus_mv = mv;
        if(config_.on_vbus) config_.on_vbus(mv, ma);
    }

    // What the sink may draw at 5 V without a contract, as advertised by the Rp level: 3 gives
    // 3000 mA, 2 gives 1500 mA and the rest 500 mA.
    uint32_t typec_current() const { return config_.rp_level == 3 ? 3000 : config_.rp_level == 2 ? 1500 : 500; }

    void attach() {
        // Set before the port is told, so that a port calling cc_state() from the callback already
        // sees Rp.
        state_.attached = true;
        note("attach");
        if(port_) port_->pd_cc_changed();
        start_over();
    }

    void detach() {
        state_.attached = false;
        note("detach");
        // Cancelling recover_event_ matters as much as the message timers: otherwise a reset under
        // way would bring VBUS back with no cable in. A pending GoodCRC is left to fire and checks
        // for attachment itself.
        for(Slot* s : {&caps_event_, &wire_event_, &retry_event_, &ps_rdy_event_, &pps_event_, &recover_event_, &raw_event_}) {
            cancel(s);
        }
        queue_.clear();
        awaiting_ = false;
        clear_contract();
        set_vbus(0, 0);
        if(port_) port_->pd_cc_changed();
    }

    void clear_contract() {
        state_.contract_position = 0;
        state_.contract_mv = 0;
        state_.contract_ma = 0;
    }

    // vSafe5V, message ids from 0, capabilities after a while.
    void start_over() {
        resetting_ = false;
        tx_id_ = 0;
        // Ids run from 0 to 7, so 0xFF matches none and the sink's first message is not taken for
        // a repeat.
        last_rx_id_ = 0xFF;
        caps_tries_ = 0;
        caps_acked_ = false;
        clear_contract();
        set_vbus(5000, typec_current());
        if(!config_.faults.never_send_caps) after(kSendCapsNs, [](PdSourceModel* m) { m->send_caps(); }, &caps_event_);
    }

    // Common to resets from either side: drops all message traffic and the contract, turns VBUS
    // off and lets start_over() run 750 ms later. A further reset within that time restarts the
    // wait.
    void hard_reset() {
        for(Slot* s : {&caps_event_, &wire_event_, &retry_event_, &ps_rdy_event_, &pps_event_}) cancel(s);
        queue_.clear();
        awaiting_ = false;
        clear_contract();
        set_vbus(0, 0);
        resetting_ = true;  // deaf until it starts over
        after(kRecoverNs, [](PdSourceModel* m) { m->start_over(); }, &recover_event_);
    }

    void send_caps() {
        // Reached again through no_ack() 150 ms after each unanswered round, until the sink
        // acknowledges or 50 rounds are used up.
        if(caps_acked_ || caps_tries_ >= kCapsCount) return;
        ++caps_tries_;
        queue_message(caps_message());
    }

    std::vector<uint8_t> control(uint8_t type) {
        const uint16_t h = header(type, 0, 0);  // id filled at send time
        return {static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)};
    }

    std::vector<uint8_t> caps_message() {
        // The header's object count has three bits, so at most seven PDOs can be sent.
        const size_t n = config_.pdos.size() > 7 ? 7 : config_.pdos.size();
        const uint16_t h = header(kSourceCapabilities, 0, static_cast<uint8_t>(n));
        std::vector<uint8_t> m = {static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)};
        for(size_t i = 0; i < n; ++i) {
            const PdSourcePdo& p = config_.pdos[i];
            const uint32_t o = p.pps ? pps_apdo(p) : fixed_pdo(p, i == 0);
            for(int b = 0; b < 4; ++b) m.push_back(static_cast<uint8_t>(o >> (8 * b)));
        }
        return m;
    }

    // Checks the request against the PDO it names and queues Accept or Reject. Voltage and
    // contract stay as they are until ready() runs 30 ms later.
    void handle_request(uint32_t rdo) {
        ++state_.requests;
        const uint32_t position = rdo >> 28;
        note("sink: request position " + std::to_string(position));
        // Positions count from 1; 0 is refused here, which keeps the index below in range.
        bool ok = position >= 1 && position <= config_.pdos.size() && !config_.faults.reject_requests;
        uint32_t mv = 0, ma = 0;
        if(ok) {
            const PdSourcePdo& p = config_.pdos[position - 1];
            if(p.pps) {
                // A PPS request names its voltage in 20 mV steps and its current in 50 mA steps:
                // fields of 450 and 40 ask for 9000 mV and 2000 mA.
                mv = ((rdo >> 9) & 0xFFF) * 20;
                ma = (rdo & 0x7F) * 50;
                ok = mv >= p.min_mv && mv <= p.max_mv && ma <= p.max_ma;
            } else {
                mv = p.max_mv;
                // A fixed supply has no voltage to choose; the current is in 10 mA steps, so 200
                // asks for 2000 mA.
                ma = ((rdo >> 10) & 0x3FF) * 10;
                ok = ma <= p.max_ma;
            }
        }
        if(!ok) {
            // A refusal returns before the PPS timer is touched, so a running PPS contract still
            // has its old deadline.
            queue_message(control(kReject));
            return;
        }
        queue_message(control(kAccept));
        pending_mv_ = mv;
        pending_ma_ = ma;
        pending_position_ = static_cast<uint8_t>(position);
        // An accepted request satisfies the PPS deadline; ready() starts a new one if the new
        // contract is PPS too.
        cancel(&pps_event_);
        if(!config_.faults.drop_ps_rdy) after(kTransitionNs, [](PdSourceModel* m) { m->ready(); }, &ps_rdy_event_);
    }

    void ready() {
        // VBUS moves before PS_RDY is queued, so the new voltage is there when the sink hears of
        // it.
        set_vbus(pending_mv_, pending_ma_);
        state_.contract_position = pending_position_;
        state_.contract_mv = pending_mv_;
        state_.contract_ma = pending_ma_;
        // 0 stands for not yet set. clear_contract() leaves this alone, so it keeps the first
        // contract's time across resets.
        if(!state_.first_contract_ns) state_.first_contract_ns = sim_time_now_ns();
        queue_message(control(kPsRdy));
        if(config_.pdos[pending_position_ - 1].pps) {
            after(kPpsTimeoutNs, [](PdSourceModel* m) {
                m->note("PPS request overdue: hard reset");
                ++m->state_.hard_resets_sent;
                if(m->port_) m->port_->pd_hard_reset();
                m->hard_reset();
            }, &pps_event_);
        }
    }

    // Messages go out one at a time: each waits for its GoodCRC (or its retries).
    void queue_message(std::vector<uint8_t> m) {
        queue_.push_back(std::move(m));
        // Starts sending only from idle; otherwise the acknowledgement or the last failed retry
        // calls next().
        if(!awaiting_ && !wire_event_.id) next();
    }

    void next() {
        if(queue_.empty() || awaiting_ || wire_event_.id) return;
        current_ = queue_.front();
        queue_.erase(queue_.begin());
        retries_ = 0;
        transmit();
    }

    void transmit() {
        // The id is filled in here because it depends on what was acknowledged since queueing.
        // Header bits 9-11 are bits 1-3 of the high byte, so id 5 becomes 0x0A. A retry keeps its
        // id, which lets the sink recognise it.
        current_[1] = static_cast<uint8_t>((current_[1] & ~0x0E) | (tx_id_ & 7) << 1);
        const uint8_t type = current_[0] & 0x1F;
        // Control and data messages share type numbers: 1 is GoodCRC without objects and
        // Source_Capabilities with them.
        const bool data = (current_[1] >> 4) & 7;
        sent_caps_ = data && type == kSourceCapabilities;
        if(sent_caps_) ++state_.caps_sent;
        note(std::string("source: ") + (data ? "data " : "control ") + std::to_string(type));
        // After a GoodCRC still on the wire.
        const SimTimeNs start = line_free_ns_ > sim_time_now_ns() ? line_free_ns_ : sim_time_now_ns();
        line_free_ns_ = start + pd_wire_time_ns(current_.size());
        at(line_free_ns_, [](PdSourceModel* m) { m->on_wire_end(); }, &wire_event_);
    }

    void on_wire_end() {
        // Set before delivery, since the port may acknowledge within pd_message(). The second test
        // of it then avoids starting a retry timer for a message already answered.
        awaiting_ = true;
        if(port_) port_->pd_message(current_.data(), current_.size());
        // receive() runs at the end of a GoodCRC, so its own wire time is added to the limit for
        // its start: 1,100,000 + 496,617 ns.
        if(awaiting_) after(kReceiveNs + pd_wire_time_ns(2), [](PdSourceModel* m) { m->no_ack(); }, &retry_event_);
    }

    // Two retries make three transmissions in all. After that a capabilities message is put off,
    // while another kind is dropped and the next in the queue sent.
    void no_ack() {
        awaiting_ = false;
        if(retries_ < kRetries) {
            ++retries_;
            transmit();
            return;
        }
        note("no GoodCRC");
        if(sent_caps_) {
            // Unanswered capabilities are sent again later; the sink may not be listening yet.
            queue_.clear();
            after(kSendCapsNs, [](PdSourceModel* m) { m->send_caps(); }, &caps_event_);
            return;
        }
        next();
    }

    void after_ack() { next(); }

    void send_goodcrc(uint8_t id) {
        const uint16_t h = header(kGoodCrc, id, 0);
        const uint8_t m[2] = {static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)};
        // A GoodCRC goes out at once, ahead of anything queued.
        goodcrc_[0] = m[0];
        goodcrc_[1] = m[1];
        // Reserves the line so that a reply queued by the same receive() call starts only after
        // this GoodCRC has ended.
        line_free_ns_ = sim_time_now_ns() + pd_wire_time_ns(2);
        at(line_free_ns_, [](PdSourceModel* m) {
            if(m->port_ && m->state_.attached) m->port_->pd_message(m->goodcrc_, 2);
        }, &goodcrc_event_);
    }

    PdSourceConfig config_;
    PdSourcePort* port_ = nullptr;
    PdSourceState state_;
    // Waiting messages, their ids still 0; the one being sent has moved to current_, which keeps
    // its bytes for retries.
    std::vector<std::vector<uint8_t>> queue_;
    std::vector<uint8_t> current_;
    uint8_t goodcrc_[2] = {};
    std::vector<uint8_t> raw_;
    // Device time at which the last reserved transmission ends; a later one starts then, or at
    // once if that has passed.
    SimTimeNs line_free_ns_ = 0;
    bool awaiting_ = false;
    bool resetting_ = false;
    bool sent_caps_ = false;
    bool caps_acked_ = false;
    uint32_t caps_tries_ = 0;
    uint32_t retries_ = 0;
    uint8_t tx_id_ = 0;
    uint8_t last_rx_id_ = 0xFF;
    uint32_t pending_mv_ = 0, pending_ma_ = 0;
    uint8_t pending_position_ = 0;
    Slot attach_event_, detach_event_, caps_event_, wire_event_, retry_event_, ps_rdy_event_, pps_event_,
        recover_event_, goodcrc_event_, raw_event_;
};

PdSourceModel* pd_source_model_alloc(const PdSourceConfig& config) { return new PdSourceModel(config); }
void pd_source_model_free(PdSourceModel* model) { delete model; }
void pd_source_model_connect(PdSourceModel* model, PdSourcePort* port) { model->connect(port); }
uint8_t pd_source_model_cc_state(PdSourceModel* model, uint8_t line) { return model->cc_state(line); }
bool pd_source_model_transmitting(PdSourceModel* model) { return model->transmitting(); }
void pd_source_model_receive(PdSourceModel* model, const uint8_t* bytes, size_t size) { model->receive(bytes, size); }
void pd_source_model_receive_hard_reset(PdSourceModel* model) { model->receive_hard_reset(); }
const PdSourceState& pd_source_model_state(PdSourceModel* model) { return model->state(); }
void pd_source_model_send_hard_reset(PdSourceModel* model) { model->send_hard_reset_now(); }
void pd_source_model_send_control(PdSourceModel* model, uint8_t type) { model->send_control_now(type); }
void pd_source_model_send_raw(PdSourceModel* model, const uint8_t* bytes, size_t size) { model->send_raw_now(bytes, size); }

// Parses a comma-separated list, checking each item as it comes and the whole list at the end. The
// output is cleared first, so its old contents are lost even on failure; error is written only on
// failure.
bool pd_source_parse_pdos(const std::string& text, std::vector<PdSourcePdo>* pdos, std::string* error) {
    pdos->clear();
    size_t start = 0;
    // The bound includes the end of the text, so an empty text or a trailing comma yields an empty
    // item, which is refused.
    while(start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        PdSourcePdo p;
        double a = 0, b = 0, amps = 0;
        char tail = 0;
        // The last conversion catches text after the A: it raises the count to 4, and the item is
        // refused.
        if(std::sscanf(item.c_str(), "PPS%lf-%lfV%lfA%c", &a, &b, &amps, &tail) == 3) {
            p.pps = true;
            // Adding 0.5 rounds to the nearest millivolt, as a product just below a whole number
            // would otherwise be cut to the one beneath.
            p.min_mv = static_cast<uint32_t>(a * 1000 + 0.5);
            p.max_mv = static_cast<uint32_t>(b * 1000 + 0.5);
        } else if(std::sscanf(item.c_str(), "%lfV%lfA%c", &a, &amps, &tail) == 2) {
            p.min_mv = p.max_mv = static_cast<uint32_t>(a * 1000 + 0.5);
        } else {
            *error = "'" + item + "' is not a PDO (write 9V2A or PPS3.3-11V3A)";
            return false;
        }
        p.max_ma = static_cast<uint32_t>(amps * 1000 + 0.5);
        if(p.min_mv > p.max_mv || p.max_mv > 21000 || p.max_ma == 0 || p.max_ma > 5000) {
            *error = "'" + item + "' is outside what a source can offer (up to 21 V, 5 A)";
            return false;
        }
        pdos->push_back(p);
        if(comma == std::string::npos) break;
        start = comma + 1;
    }
    if(pdos->empty() || (*pdos)[0].pps || (*pdos)[0].max_mv != 5000) {
        *error = "the first PDO must be a fixed 5 V supply";
        return false;
    }
    if(pdos->size() > 7) {
        *error = "a source offers at most 7 PDOs";
        return false;
    }
    return true;
}
