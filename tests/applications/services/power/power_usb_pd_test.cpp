// The USB-PD sink through the power service, against the PD source model on
// the UCPD model: contracts, the 9 V step, PPS keep-alive, hard resets and
// their fallback, detach, and the line faults (a discarded message, a
// GoodCRC while a message is on the wire, a change the full queue refused).
#include <gtest/gtest.h>

#include <algorithm>

#include "chip_ucpd_host.h"
#include "yora_hal_i2c.h"
#include "yora_timer.h"
#include "kernel.h"
#include "power_service_fixture.h"
#include "record.h"

namespace {

constexpr uint8_t kGetSinkCap = 8, kSoftReset = 13;

PowerServiceRun with_source(const std::string& pdos) {
    PowerServiceRun setup;
    setup.with_source = true;
    std::string error;
    EXPECT_TRUE(pd_source_parse_pdos(pdos, &setup.source.pdos, &error)) << error;
    return setup;
}

size_t count(const DeviceRun& run, const std::string& text) {
    const auto all = device_log_lines(run.log);
    return std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

std::string source_log(const PdSourceState& state) {
    std::string out;
    for(const auto& line : state.log) out += line + "\n";
    return out;
}

}  // namespace

// After attach the charger reaches fast charge, the sink starts, takes the
// 5 V contract and, since the source offers more, asks for 9 V; register 0x06
// follows each contract.
TEST(PowerUsbPd, NineVoltsAfterTheFiveVoltContractAndTheInputLimitFollows) {
    PowerServiceRun setup = with_source("5V3A,9V2A,PPS3.3-11V3A");
    PdSourceState source;
    PowerPdInfo info = {};
    uint32_t input_limit = 0;
    std::vector<uint32_t> limits;
    DeviceRun run = power_service_run(setup, [&](Power* power, Bq25798Model* charger) {
        for(int i = 0; i < 40; ++i) {
            yora_delay_ms(100);
            const uint32_t l = bq25798_model_input_current_limit_ma(charger);
            if(limits.empty() || limits.back() != l) limits.push_back(l);
        }
        power_get_pd_info(power, &info);
        input_limit = bq25798_model_input_current_limit_ma(charger);
        source = pd_source_model_state(power_service_source());
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_EQ(source.contract_position, 2) << source_log(source);
    EXPECT_EQ(source.contract_mv, 9000u);
    EXPECT_EQ(source.contract_ma, 2000u);
    EXPECT_EQ(source.hard_resets_received, 1u);  // the sink's own, at start
    EXPECT_EQ(info.voltage_set, 9000u);
    EXPECT_EQ(info.current_max, 2000u);
    EXPECT_EQ(info.cap_id, 2);
    EXPECT_EQ(info.cap_number, 3);
    EXPECT_EQ(info.cc_line, 1);
    EXPECT_EQ(info.passive_mode_current, 3000u);
    EXPECT_FALSE(info.cap[2].is_fixed);
    EXPECT_EQ(info.cap[2].voltage_min, 3300u);
    EXPECT_EQ(info.cap[2].voltage_max, 11000u);
    EXPECT_EQ(input_limit, 2000u);
    EXPECT_EQ(limits, (std::vector<uint32_t>{500, 3000, 2000})) << run.log;
    EXPECT_TRUE(device_log_has(device_log_lines(run.log), "I [Power] USB PD Mode: 9.000V 2.000A"));
    EXPECT_TRUE(device_log_has(device_log_lines(run.log), "I [Power] [3] PPS 3.300-11.000V 3.000A"));
    EXPECT_TRUE(device_log_has(device_log_lines(run.log), "D [UsbPD] Request fixed cap 2"));
    std::printf("first PD contract: %.1f ms after attach\n", source.first_contract_ns / 1e6);
}

// A fixed object over 3 A is recorded as 3 A; of two with the same voltage
// the later one is asked for.
TEST(PowerUsbPd, CapabilitiesAreCappedAndTheLastMatchWins) {
    PowerServiceRun setup = with_source("5V5A,9V2A,9V3A");
    PowerPdInfo info = {};
    DeviceRun run = power_service_run(setup, [&](Power* power, Bq25798Model*) {
        yora_delay_ms(4000);
        power_get_pd_info(power, &info);
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_EQ(info.cap[0].current_max, 3000u);
    EXPECT_EQ(info.cap_id, 3);
    EXPECT_EQ(info.current_max, 3000u);
}

// 7 V is only in the PPS range: the request goes to object 3 at its 3 A and
// is repeated every 10 s without a new report; the source's 15 s limit never
// runs out over a minute.
TEST(PowerUsbPd, PpsContractIsKeptAliveOverAMinute) {
    PowerServiceRun setup = with_source("5V3A,9V2A,PPS3.3-11V3A");
    PdSourceState source;
    DeviceRun run = power_service_run(setup, [&](Power* power, Bq25798Model*) {
        yora_delay_ms(4000);
        power_pd_request(power, 7000);
        yora_delay_ms(65000);
        source = pd_source_model_state(power_service_source());
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_EQ(source.contract_position, 3) << source_log(source);
    EXPECT_EQ(source.contract_mv, 7000u);
    EXPECT_EQ(source.contract_ma, 3000u);
    EXPECT_EQ(source.hard_resets_sent, 0u);
    EXPECT_GE(source.requests, 2u + 6u);  // 5 V, 9 V, 7 V and a keep-alive every 10 s
    EXPECT_EQ(count(run, "I [Power] USB PD Mode: 7.000V 3.000A"), 1u);
    EXPECT_GE(count(run, "D [UsbPD] Request PPS cap 3"), 7u);
}

// Each hard reset voids the contract: 5 V with the Type-C current is reported
// every time, so the input limit drops back at once; the third turns Power
// Delivery off until the line changes.
TEST(PowerUsbPd, HardResetsReportFiveVoltsAndTheThirdFallsBack) {
    PowerServiceRun setup = with_source("5V3A,9V2A");
    std::vector<uint32_t> after_reset;
    PdSourceState source;
    DeviceRun run = power_service_run(setup, [&](Power*, Bq25798Model* charger) {
        yora_delay_ms(4000);
        for(int i = 0; i < 3; ++i) {
            pd_source_model_send_hard_reset(power_service_source());
            yora_delay_ms(20);
            after_reset.push_back(bq25798_model_input_current_limit_ma(charger));
            yora_delay_ms(2000);
        }
        source = pd_source_model_state(power_service_source());
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_EQ(count(run, "W [UsbPD] HRST"), 3u);
    EXPECT_EQ(count(run, "W [UsbPD] Fallback to passive mode"), 1u);
    EXPECT_EQ(after_reset, (std::vector<uint32_t>{3000, 3000, 3000})) << run.log;
    // Between the resets the source advertised again and 9 V was agreed again;
    // after the third the sink no longer listens.
    EXPECT_EQ(source.contract_position, 0) << source_log(source);
    EXPECT_EQ(count(run, "I [Power] USB PD Mode: 9.000V 2.000A"), 3u) << run.log << source_log(source);
}

TEST(PowerUsbPd, DetachMidContractReportsThePassiveDefault) {
    PowerServiceRun setup = with_source("5V3A,9V2A");
    setup.source.faults.detach_at_ns = 5'000'000'000;
    PowerPdInfo info = {};
    uint32_t limit = 0;
    DeviceRun run = power_service_run(setup, [&](Power* power, Bq25798Model* charger) {
        yora_delay_ms(6000);
        power_get_pd_info(power, &info);
        limit = bq25798_model_input_current_limit_ma(charger);
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_TRUE(device_log_has(device_log_lines(run.log), "D [UsbPD] CC change line:0 level:0")) << run.log;
    EXPECT_EQ(info.cc_line, 0);
    EXPECT_EQ(info.voltage_set, 5000u);
    EXPECT_EQ(info.current_max, 500u);
    EXPECT_EQ(info.cap_number, 0);
    EXPECT_EQ(limit, 500u);
}

// A source that rejects keeps the 5 V contract.
TEST(PowerUsbPd, RejectedRequestKeepsTheFiveVoltContract) {
    PowerServiceRun setup = with_source("5V3A,9V2A");
    setup.source.faults.reject_requests = true;
    PowerPdInfo info = {};
    PdSourceState source;
    DeviceRun run = power_service_run(setup, [&](Power* power, Bq25798Model*) {
        yora_delay_ms(4000);
        power_get_pd_info(power, &info);
        source = pd_source_model_state(power_service_source());
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_EQ(source.requests, 1u) << source_log(source);
    EXPECT_EQ(source.contract_position, 0);
    // Only the Type-C report came: no contract, nothing more asked.
    EXPECT_EQ(info.cap_id, 0);
    EXPECT_EQ(info.voltage_set, 5000u);
    EXPECT_EQ(info.current_max, 3000u);
    EXPECT_EQ(count(run, "I [Power] USB PD Mode:"), 1u);
}

// A source that never advertises leaves the Type-C current (here 1.5 A) in force.
TEST(PowerUsbPd, SilentSourceLeavesTheTypeCCurrent) {
    PowerServiceRun setup = with_source("5V3A,9V2A");
    setup.source.faults.never_send_caps = true;
    setup.source.rp_level = 2;
    PowerPdInfo info = {};
    DeviceRun run = power_service_run(setup, [&](Power* power, Bq25798Model*) {
        yora_delay_ms(4000);
        power_get_pd_info(power, &info);
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_EQ(info.cap_number, 0);
    EXPECT_EQ(info.current_max, 1500u);
}

// A source's broken words: a message of no bytes, one longer than the
// receive buffer, a lone byte. None is taken for a message, and the
// capabilities the source sends after them still give the 9 V contract.
TEST(PowerUsbPd, BrokenMessagesFromTheSourceAreDroppedAndTheContractStillComes) {
    PowerServiceRun setup = with_source("5V3A,9V2A");
    setup.source.faults.never_send_caps = true;
    PdSourceState source;
    DeviceRun run = power_service_run(setup, [&](Power*, Bq25798Model*) {
        // The sink listens from about 1 s on and starts with a hard reset, after
        // which the source is deaf for 750 ms.
        yora_delay_ms(2000);
        PdSourceModel* m = power_service_source();
        const uint8_t long_one[36] = {0xA1, 0x11};
        const uint8_t lone[1] = {0x61};
        // Source_Capabilities, id 1: 5 V 3 A, 9 V 2 A.
        const uint8_t caps[10] = {0xA1, 0x23, 0x2C, 0x91, 0x01, 0x0C, 0xC8, 0xD0, 0x02, 0x00};
        pd_source_model_send_raw(m, nullptr, 0);
        yora_delay_ms(2);
        pd_source_model_send_raw(m, long_one, sizeof long_one);
        yora_delay_ms(2);
        pd_source_model_send_raw(m, lone, sizeof lone);
        yora_delay_ms(2);
        pd_source_model_send_raw(m, caps, sizeof caps);
        yora_delay_ms(3000);
        source = pd_source_model_state(m);
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_EQ(source.contract_mv, 9000u) << source_log(source);
    // The long one overran the buffer; the empty and the 1-byte one are short of a header.
    EXPECT_EQ(count(run, "W [UsbPD] Rx error"), 3u) << run.log;
}

// A message shorter than its header's object count says is a receive error:
// reading it would take the missing objects from the last message's bytes.
// It is not acknowledged (the source repeats it) and changes nothing.
TEST(PowerUsbPd, AMessageShorterThanItsObjectCountIsAReceiveError) {
    PowerServiceRun setup = with_source("5V3A,9V2A");
    setup.source.faults.never_send_caps = true;
    bool short_phase = false;
    size_t goodcrcs_to_short = 0;
    setup.source.on_sink_message = [&](const uint8_t* bytes, size_t size) {
        if(short_phase && size == 2 && (bytes[0] & 0x1F) == 1 && (bytes[1] >> 4) == 0) ++goodcrcs_to_short;
    };
    PowerPdInfo before = {}, after = {};
    DeviceRun run = power_service_run(setup, [&](Power* power, Bq25798Model*) {
        yora_delay_ms(2000);
        PdSourceModel* m = power_service_source();
        // Source_Capabilities id 1 with four objects (5 V 3 A, 9 V 2 A, 5 V
        // 1 A twice), then id 2 with the first two: the receive buffer keeps
        // the 5 V 1 A objects behind them.
        const uint8_t four[18] = {0xA1, 0x43, 0x2C, 0x91, 0x01, 0x0C, 0xC8, 0xD0, 0x02, 0x00,
                                  0x64, 0x90, 0x01, 0x00, 0x64, 0x90, 0x01, 0x00};
        const uint8_t two[10] = {0xA1, 0x25, 0x2C, 0x91, 0x01, 0x0C, 0xC8, 0xD0, 0x02, 0x00};
        pd_source_model_send_raw(m, four, sizeof four);
        yora_delay_ms(5);
        pd_source_model_send_raw(m, two, sizeof two);
        yora_delay_ms(3000);
        power_get_pd_info(power, &before);
        // Source_Capabilities id 3 saying three objects with one (5 V 1 A),
        // id 4 saying one with none, a lone byte and a message of no bytes.
        const std::vector<std::vector<uint8_t>> short_ones = {
            {0xA1, 0x37, 0x64, 0x90, 0x01, 0x00}, {0xA1, 0x19}, {0xA1}, {}};
        short_phase = true;
        for(const auto& s : short_ones) {
            pd_source_model_send_raw(m, s.data(), s.size());
            yora_delay_ms(5);
        }
        yora_delay_ms(3000);
        power_get_pd_info(power, &after);
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_EQ(before.cap_number, 2) << run.log;
    EXPECT_EQ(before.voltage_set, 9000u) << run.log;
    EXPECT_EQ(after.cap_number, 2) << run.log;
    EXPECT_EQ(after.cap[0].current_max, 3000u);
    EXPECT_EQ(after.voltage_set, 9000u) << run.log;
    EXPECT_EQ(count(run, "W [UsbPD] Rx error"), 4u) << run.log;
    EXPECT_EQ(goodcrcs_to_short, 0u) << "a short message was acknowledged";
}

// A supply that gives VBUS but shows nothing on the CC lines starts the sink
// and never raises a Type-C event: the start gives up waiting for one, so the
// power thread goes on and sees the supply pulled out.
TEST(PowerUsbPd, StartWithNothingOnTheCcLinesLeavesThePowerThreadRunning) {
    bool connected_before = false, connected_after = true;
    DeviceRun run = power_service_run({}, [&](Power* power, Bq25798Model* charger) {
        bq25798_model_set_vbus(charger, 5000, 500);
        yora_delay_ms(3000);
        connected_before = power_is_usb_connected(power);
        bq25798_model_set_vbus(charger, 0, 0);
        yora_delay_ms(100);
        connected_after = power_is_usb_connected(power);
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    ASSERT_TRUE(device_log_has(device_log_lines(run.log), "I [Power] Initializing USB PD")) << run.log;
    EXPECT_TRUE(connected_before);
    EXPECT_FALSE(connected_after) << run.log;
}

// The peripheral discards a request (the line was taken): the line is given
// back, so the next request goes out instead of waiting on a transmission
// that will never complete.
TEST(PowerUsbPd, ADiscardedMessageGivesTheLineBack) {
    PowerServiceRun setup = with_source("5V3A,9V2A,15V3A");
    PdSourceState source;
    uint32_t requests_before = 0, discarded = 0;
    DeviceRun run = power_service_run(setup, [&](Power* power, Bq25798Model*) {
        yora_delay_ms(4000);
        requests_before = pd_source_model_state(power_service_source()).requests;
        chip_ucpd_host_discard_next(1);
        power_pd_request(power, 15000);
        yora_delay_ms(100);
        power_pd_request(power, 15000);
        yora_delay_ms(100);
        source = pd_source_model_state(power_service_source());
        discarded = chip_ucpd_host_discarded();
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_EQ(discarded, 1u);
    EXPECT_EQ(source.requests, requests_before + 1) << source_log(source);
    EXPECT_EQ(source.contract_mv, 15000u);
    EXPECT_EQ(count(run, "Tx busy"), 0u) << run.log;
}

// A message from the source ends while our request is still on the wire:
// its GoodCRC must not touch the request's bytes.
TEST(PowerUsbPd, AGoodCrcWhileARequestIsOnTheWireLeavesTheRequestIntact) {
    PowerServiceRun setup = with_source("5V3A,9V2A,15V3A");
    PdSourceState source;
    DeviceRun run = power_service_run(setup, [&](Power* power, Bq25798Model*) {
        yora_delay_ms(4000);
        chip_ucpd_host_stretch_next(5'000'000);
        power_pd_request(power, 15000);
        pd_source_model_send_control(power_service_source(), kGetSinkCap);
        yora_delay_ms(100);
        source = pd_source_model_state(power_service_source());
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_EQ(source.contract_mv, 15000u) << source_log(source);
    EXPECT_EQ(source_log(source).find("garbled"), std::string::npos) << source_log(source);
}

// The power thread is held (another I2C user keeps the bus) until the sink's
// queue is full of CC polls; the cable is pulled meanwhile and the interrupt
// cannot queue that. Once the thread runs again the detach is still found.
TEST(PowerUsbPd, ADetachTheFullQueueRefusedIsStillSeen) {
    PowerServiceRun setup = with_source("5V3A,9V2A");
    setup.source.faults.detach_at_ns = 13'500'000'000;
    PowerPdInfo info = {};
    DeviceRun run = power_service_run(setup, [&](Power* power, Bq25798Model*) {
        yora_delay_ms(4000);
        yora_hal_i2c_acquire(&yora_hal_i2c_handle_1);
        yora_delay_ms(10000);
        yora_hal_i2c_release(&yora_hal_i2c_handle_1);
        yora_delay_ms(2000);
        power_get_pd_info(power, &info);
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_TRUE(device_log_has(device_log_lines(run.log), "D [UsbPD] CC change line:0 level:0")) << run.log;
    EXPECT_EQ(info.cc_line, 0);
    EXPECT_EQ(info.current_max, 500u);
}

// Soft_Reset is answered with Accept (Not_Supported would leave a revision
// 3.0 source to escalate to a hard reset).
TEST(PowerUsbPd, SoftResetIsAccepted) {
    PowerServiceRun setup = with_source("5V3A,9V2A");
    PdSourceState source;
    DeviceRun run = power_service_run(setup, [&](Power*, Bq25798Model*) {
        yora_delay_ms(4000);
        pd_source_model_send_control(power_service_source(), kSoftReset);
        yora_delay_ms(100);
        source = pd_source_model_state(power_service_source());
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    const std::string log = source_log(source);
    EXPECT_NE(log.find("sink: control 3"), std::string::npos) << log;
    EXPECT_EQ(log.find("sink: control 16"), std::string::npos) << log;
}

// While the power thread is held, the sink's 500 ms CC poll keeps going from
// the kernel's timer task into the sink's queue. Once the queue is full the
// poll is dropped: the timer task, which carries every other timer (and the
// event flags set from interrupts), keeps running.
TEST(PowerUsbPd, AFullSinkQueueNeverHoldsTheTimerTask) {
    PowerServiceRun setup = with_source("5V3A,9V2A");
    static uint32_t ticks = 0;
    static uint32_t last = 0, longest_gap = 0;
    ticks = 0;
    last = 0;
    longest_gap = 0;
    DeviceRun run = power_service_run(setup, [&](Power*, Bq25798Model*) {
        yora_delay_ms(4000);
        YoraTimer* timer = yora_timer_alloc(
            [](void*) {
                const uint32_t now = yora_get_tick();
                if(last && now - last > longest_gap) longest_gap = now - last;
                last = now;
                ++ticks;
            },
            YoraTimerTypePeriodic, nullptr);
        yora_hal_i2c_acquire(&yora_hal_i2c_handle_1);
        yora_timer_start(timer, 100);
        yora_delay_ms(12000);
        yora_timer_stop(timer);
        yora_hal_i2c_release(&yora_hal_i2c_handle_1);
        yora_delay_ms(100);
        yora_timer_free(timer);
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_GE(ticks, 119u);
    EXPECT_LE(longest_gap, 100u) << "the timer task was held";
}

// The sink reports a contract change (here a hard reset) while the power
// service's own 4-slot queue is kept full by clients waiting to post: the
// report is handled on the spot instead of waiting on the queue its own
// thread drains.
namespace {
volatile bool g_clients_go = false;
int32_t posting_client(void*) {
    while(!g_clients_go) yora_delay_ms(1);
    auto* power = static_cast<Power*>(yora_record_open(RECORD_POWER));
    power_load_bat_cal(power, "/ext/none.bat_cal");
    yora_record_close(RECORD_POWER);
    return 0;
}
}  // namespace

TEST(PowerUsbPd, AReportWhileThePowerQueueIsFullDoesNotDeadlock) {
    PowerServiceRun setup = with_source("5V3A,9V2A");
    for(int i = 0; i < 12; ++i) setup.options.after.push_back({"Client", nullptr, 2048, posting_client, nullptr});
    g_clients_go = false;
    bool ready = false;
    DeviceRun run = power_service_run(setup, [&](Power* power, Bq25798Model*) {
        yora_delay_ms(4000);
        yora_hal_i2c_acquire(&yora_hal_i2c_handle_1);
        yora_delay_ms(1100);  // the power thread is now waiting for the bus in its poll
        pd_source_model_send_hard_reset(power_service_source());
        g_clients_go = true;
        yora_delay_ms(50);
        yora_hal_i2c_release(&yora_hal_i2c_handle_1);
        yora_delay_ms(1000);
        ready = power_is_battery_ready(power);
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.message << run.log;
    EXPECT_TRUE(ready);
    EXPECT_TRUE(device_log_has(device_log_lines(run.log), "W [UsbPD] HRST"));
}

// Orientation and the source's faults, each with the contract it ends with
// (0: none) and the input current the power service is left with.
struct SourceCase {
    const char* name;
    uint8_t cc_line;
    bool no_goodcrc;
    bool drop_ps_rdy;
    uint32_t contract_mv;
    uint32_t input_ma;
};

class PowerUsbPdSource : public ::testing::TestWithParam<SourceCase> {};

TEST_P(PowerUsbPdSource, EndsWithItsContract) {
    const SourceCase c = GetParam();
    PowerServiceRun setup = with_source("5V3A,9V2A");
    setup.source.cc_line = c.cc_line;
    setup.source.faults.no_goodcrc = c.no_goodcrc;
    setup.source.faults.drop_ps_rdy = c.drop_ps_rdy;
    PowerPdInfo info = {};
    PdSourceState source;
    uint32_t limit = 0;
    DeviceRun run = power_service_run(setup, [&](Power* power, Bq25798Model* charger) {
        yora_delay_ms(4000);
        power_get_pd_info(power, &info);
        source = pd_source_model_state(power_service_source());
        limit = bq25798_model_input_current_limit_ma(charger);
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_EQ(info.cc_line, c.cc_line);
    EXPECT_EQ(source.contract_mv, c.contract_mv) << source_log(source);
    EXPECT_EQ(limit, c.input_ma);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PowerUsbPdSource,
    ::testing::Values(SourceCase{"cc2", 2, false, false, 9000, 2000},
                      SourceCase{"no_goodcrc", 1, true, false, 0, 3000},
                      SourceCase{"drop_ps_rdy", 1, false, true, 0, 3000}),
    [](const ::testing::TestParamInfo<SourceCase>& i) { return std::string(i.param.name); });
