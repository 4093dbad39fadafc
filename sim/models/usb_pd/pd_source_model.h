// A USB Power Delivery source (revision 3.0, SOP only) behind a Type-C
// receptacle: Rp on one CC line, VBUS, and the source's side of the message
// protocol. It advertises its PDO list after attach, acknowledges every
// message with GoodCRC, accepts a valid Request and sends PS_RDY about 30 ms
// later (VBUS moves then), answers a PPS contract whose requests stop for 15 s
// with a hard reset, and starts over after a hard reset either way.
//
// The port it talks to (the UCPD model) is told of CC changes, messages and
// hard resets after their wire time at 300 kbit/s. Faults live in the config.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim_device.h"

struct PdSourcePdo {
    bool pps = false;
    uint32_t min_mv = 5000;  // fixed supplies: min = max
    uint32_t max_mv = 5000;
    uint32_t max_ma = 3000;
};

struct PdSourceFaults {
    bool no_goodcrc = false;        // never acknowledges the sink's messages
    bool reject_requests = false;   // answers every Request with Reject
    bool drop_ps_rdy = false;       // accepts but never sends PS_RDY
    bool never_send_caps = false;   // attaches (Rp, VBUS) but never advertises
    SimTimeNs detach_at_ns = 0;     // 0: never. The cable is pulled then
};

struct PdSourceConfig {
    std::vector<PdSourcePdo> pdos = {PdSourcePdo{}};
    uint8_t rp_level = 3;       // CC voltage state the sink sees: 1 default USB, 2 1.5 A, 3 3.0 A
    uint8_t cc_line = 1;        // orientation: 1 or 2
    SimTimeNs attach_at_ns = 0; // when the cable goes in
    PdSourceFaults faults;
    // VBUS as the source drives it (mV) and the most it gives (mA).
    std::function<void(uint32_t mv, uint32_t ma)> on_vbus;
    // Every message the sink puts on the wire, as it arrives (GoodCRCs too).
    std::function<void(const uint8_t* bytes, size_t size)> on_sink_message;
};

// The sink's port, as the source reaches it (the UCPD model).
class PdSourcePort {
public:
    virtual ~PdSourcePort() = default;
    virtual void pd_cc_changed() = 0;
    virtual void pd_message(const uint8_t* bytes, size_t size) = 0;  // an SOP message has ended on the wire
    virtual void pd_hard_reset() = 0;
};

class PdSourceModel;

PdSourceModel* pd_source_model_alloc(const PdSourceConfig& config);
void pd_source_model_free(PdSourceModel* model);
void pd_source_model_connect(PdSourceModel* model, PdSourcePort* port);

// The CC voltage state on line 1 or 2 (0: nothing there).
uint8_t pd_source_model_cc_state(PdSourceModel* model, uint8_t line);
// True while the source's own message is on the wire.
bool pd_source_model_transmitting(PdSourceModel* model);
// The sink has put a message on the wire (its end is now) / a hard reset.
void pd_source_model_receive(PdSourceModel* model, const uint8_t* bytes, size_t size);
void pd_source_model_receive_hard_reset(PdSourceModel* model);

// Test hooks: the source sends a hard reset / a control message of `type` now.
void pd_source_model_send_hard_reset(PdSourceModel* model);
void pd_source_model_send_control(PdSourceModel* model, uint8_t type);
// Test hook: `bytes` go on the wire as they are (any length, any header), after
// whatever is on it now; nothing waits for their GoodCRC. A broken or hostile
// source's words, for the fuzzer.
void pd_source_model_send_raw(PdSourceModel* model, const uint8_t* bytes, size_t size);

// What a test looks at.
struct PdSourceState {
    bool attached = false;
    uint32_t vbus_mv = 0;
    uint8_t contract_position = 0;  // 1-based PDO of the contract in force, 0: none
    uint32_t contract_mv = 0;
    uint32_t contract_ma = 0;
    uint32_t requests = 0;
    uint32_t hard_resets_sent = 0;
    uint32_t hard_resets_received = 0;
    uint32_t caps_sent = 0;
    SimTimeNs first_contract_ns = 0;  // PS_RDY of the first explicit contract
    std::vector<std::string> log;     // one line per message or event, with its device time
};
const PdSourceState& pd_source_model_state(PdSourceModel* model);

// "5V3A,9V2A,15V3A,20V2.25A,PPS3.3-11V3A": false with `error` set when unusable.
bool pd_source_parse_pdos(const std::string& text, std::vector<PdSourcePdo>* pdos, std::string* error);

// Wire time of a message of `size` bytes (preamble, SOP, 4b5b payload, CRC, EOP).
SimTimeNs pd_wire_time_ns(size_t size);
