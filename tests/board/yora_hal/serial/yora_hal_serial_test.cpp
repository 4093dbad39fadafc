// The serial ports and their control against the USART model: rates as the
// model's divider reads them, the console's hand-over, polling costs in
// device time, garbling at a wrong rate, reception, errors and auto-baud.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip_usart.h"
#include "chip_usart_host.h"
#include "console_model.h"
#include "device_run.h"
#include "sim_device.h"
#include "usart_model.h"
#include "yora_hal_serial.h"
#include "yora_hal_serial_control.h"

namespace {

// A peer on a port's line: keeps what it received and sends on request.
struct LinePeer {
    // Bytes accumulate here over the whole test, across any number of callbacks, so a test that
    // compares two sendings has to clear it or note its size in between.
    std::vector<uint8_t> received;
    UsartModel* model = nullptr;
    std::vector<uint8_t> to_send;

    static void receive(void* context, const uint8_t* data, size_t size) {
        auto* p = static_cast<LinePeer*>(context);
        p->received.insert(p->received.end(), data, data + size);
    }
    static void send_now(void* context) {
        auto* p = static_cast<LinePeer*>(context);
        usart_model_peer_send(p->model, p->to_send.data(), p->to_send.size());
    }
    // The event carries only this object's pointer, so the bytes wait in to_send until send_now()
    // runs. There is one such buffer: a second call before the first event has fired would replace
    // the bytes still due.
    void send_at(SimTimeNs at, std::vector<uint8_t> bytes) {
        to_send = std::move(bytes);
        sim_event_schedule(at, send_now, this);
    }
};

// Gives each test a fresh USART2 model with a peer on its line. A test works on the port through
// run_on_port() and checks what the peer and the model hold once the run has ended.
struct Usart2Fixture : ::testing::Test {
    LinePeer peer;
    UsartModel* model = nullptr;

    void SetUp() override {
        UsartModelConfig config = chip_usart_host_port_config(ChipUsart2);
        // The model needs the peer's address when it is made and the peer needs the model to send
        // through, so the callback goes in here and peer.model is filled in after the allocation.
        config.peer = UsartModelPeer{LinePeer::receive, &peer};
        model = usart_model_alloc(config);
        peer.model = model;
        chip_usart_host_attach(ChipUsart2, model);
    }
    void TearDown() override {
        // Detached before it is freed, so the port never refers to a model that is gone.
        chip_usart_host_attach(ChipUsart2, nullptr);
        usart_model_free(model);
    }
    // Runs `body` with the control up and USART2 acquired and set up at `baud`.
    DeviceRun run_on_port(uint32_t baud, const std::function<void(YoraHalSerialHandle*)>& body,
                          SimKernelEnd expect = SimKernelEndHalted) {
        DeviceRunOptions options;
        options.expect = expect;
        return device_run([&] {
            yora_hal_serial_control_init_early();
            yora_hal_serial_control_init();
            YoraHalSerialHandle* handle = yora_hal_serial_control_acquire(YoraHalSerialIdUsart2);
            // A failed assertion returns from this lambda only: the body is skipped, the device
            // run still ends, and the test goes on to its own checks.
            ASSERT_NE(handle, nullptr);
            yora_hal_serial_init(handle, baud);
            body(handle);
            // The release resets the port, so a body that wants register or rate values must copy
            // them out before it returns.
            yora_hal_serial_control_release(handle);
        }, options);
    }
};

// Appends by size rather than as a C string, so a zero byte on the line would be kept and not end
// the text.
void capture(void* context, const uint8_t* data, size_t size) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
}

}  // namespace

TEST(SerialControl, ConsoleLeavesUsart6WhileAcquiredAndComesBackAt230400) {
    std::string console;
    ConsoleModelConfig console_config{0, capture, &console};
    console_model_configure(&console_config);
    uint32_t console_baud = 0, baud_after = 0;
    bool second_is_null = false;
    size_t before_acquire = 0, while_acquired = 0;
    const DeviceRun run = device_run([&] {
        yora_hal_serial_control_init_early();
        yora_hal_serial_control_init();
        console_baud = usart_model_device_baud(chip_usart_host_model(ChipUsart6));
        YORA_LOG_I("Test", "first line");
        // Flushed before the size is taken. Bytes of the first line still on their way would
        // otherwise arrive later and look like output written while the port was taken.
        yora_hal_serial_control_log_flush();
        before_acquire = console.size();
        YoraHalSerialHandle* handle = yora_hal_serial_control_acquire(YoraHalSerialIdUsart6);
        // The second acquire is tried only if the first gave a handle, so two failures in a row
        // cannot pass for a correct refusal.
        second_is_null = handle && !yora_hal_serial_control_acquire(YoraHalSerialIdUsart6);
        YORA_LOG_I("Test", "while taken");
        while_acquired = console.size();
        yora_hal_serial_control_release(handle);
        baud_after = usart_model_device_baud(chip_usart_host_model(ChipUsart6));
        YORA_LOG_I("Test", "back again");
        yora_hal_serial_control_log_flush();
    });
    // The model was given the address of a local string, so it is disconnected before any check
    // and before the string goes out of scope.
    console_model_configure(nullptr);
    EXPECT_EQ(run.end, SimKernelEndHalted) << run.log;
    // 160 MHz / 230400 rounds to a divider of 694: 230547 baud.
    EXPECT_NEAR(console_baud, 230400, 230400 / 100);
    // The tolerance is 2304 baud by integer division; the expected 230547 is 147 away.
    EXPECT_NEAR(baud_after, 230400, 230400 / 100);
    EXPECT_TRUE(second_is_null);
    EXPECT_NE(console.find("first line"), std::string::npos);
    EXPECT_EQ(while_acquired, before_acquire);
    // Looked for after the last flush, so this also shows that the line was dropped while the port
    // was taken and not held back until the release.
    EXPECT_EQ(console.find("while taken"), std::string::npos);
    EXPECT_NE(console.find("back again\r\n"), std::string::npos);
}

// The divider registers are taken only while the port is disabled: a rate
// written to the enabled port must still be the rate on the line.
TEST_F(Usart2Fixture, RatesAreTakenByTheEnabledPortAndReadBack) {
    struct Case {
        uint32_t baud;
        bool over8;
    };
    // The last two rates need more than a plain divider. From 160 MHz, 10 baud means dividing by
    // 16,000,000, too much for a 16-bit register without the prescaler; 16,000,000 baud means
    // dividing by 10, below the minimum of 16 for 16-fold oversampling, so OVER8 has to be on.
    const Case cases[] = {{921600, false}, {460800, false}, {9600, false}, {10, false}, {16'000'000, true}};
    std::vector<uint32_t> on_line, reported;
    std::vector<bool> over8;
    const DeviceRun run = run_on_port(115200, [&](YoraHalSerialHandle* handle) {
        for(const Case& c : cases) {
            yora_hal_serial_set_baud_rate(handle, c.baud);
            on_line.push_back(usart_model_device_baud(model));
            reported.push_back(yora_hal_serial_get_baud_rate(handle));
            over8.push_back(chip_usart_reg_read(ChipUsart2, CHIP_USART_CR1) & CHIP_USART_CR1_OVER8);
            EXPECT_TRUE(yora_hal_serial_is_enabled(handle));
        }
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    // The model counts the writes it drops, so zero means that no divider write reached the port
    // while it was enabled.
    EXPECT_EQ(usart_model_ignored_writes(model), 0u);
    for(size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].baud);
        EXPECT_NEAR(double(on_line[i]), cases[i].baud, cases[i].baud * 0.01);
        // Compared exactly, not within a tolerance: the driver has to report the rate its divider
        // really gives. With a divider of 174 for 921600 that is 919540, not the rate asked for.
        EXPECT_EQ(reported[i], on_line[i]);
        EXPECT_EQ(over8[i], cases[i].over8);
    }
}

TEST_F(Usart2Fixture, UnsupportedRatesAreFatal) {
    // Just outside both ends at 160 MHz. Divided by 256 and then by 65535 the clock still gives
    // about 9.5 baud, so 9 is out of reach; 8-fold oversampling with the smallest divider gives
    // 20,000,000, so one more is too fast.
    for(uint32_t baud : {9u, 20'000'001u}) {
        SCOPED_TRACE(baud);
        const DeviceRun run = run_on_port(115200, [&](YoraHalSerialHandle* handle) {
            // The failed check restarts the device from inside this call, so the release that
            // follows the body is not reached and the run is expected to end in a restart.
            yora_hal_serial_set_baud_rate(handle, baud);
        }, SimKernelEndRestarted);
        EXPECT_NE(run.crash().find("yora_check failed"), std::string::npos) << run.log;
    }
}

TEST_F(Usart2Fixture, BytesTakeTheirLineTimeAndPollingAFullFifoCostsOneStep) {
    std::vector<uint8_t> data(2000);
    // Multiplying by 7 modulo 256 runs through all 256 values before it repeats, and neighbours
    // always differ (byte 36 is 252, byte 37 is 3), so a lost, doubled or swapped byte shows in
    // the comparison.
    for(size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    SimTimeNs returned_after = 0, complete_after = 0, frame = 0;
    const DeviceRun run = run_on_port(115200, [&](YoraHalSerialHandle* handle) {
        // Read while the port is up: its release resets it.
        frame = usart_model_frame_ns(usart_model_device_baud(model));
        const SimTimeNs start = sim_time_now_ns();
        EXPECT_EQ(yora_hal_serial_tx(handle, data.data(), data.size(), YoraWaitForever), data.size());
        returned_after = sim_time_now_ns() - start;
        // The limit has to cover only the bytes still in the FIFO and the shifter, about nine
        // frames or 0.8 ms at 115200 baud, not the whole transfer.
        EXPECT_TRUE(yora_hal_serial_tx_wait_complete(handle, 100));
        complete_after = sim_time_now_ns() - start;
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_EQ(peer.received, data);
    // The call returns once the last byte is in the FIFO: 8 in it, one shifting.
    EXPECT_NEAR(double(returned_after), double((data.size() - 9) * frame), double(2 * frame));
    // From the same start, 2000 bytes take 2000 frames, about 174 ms at 115200 baud and ten bits a
    // frame. One frame of slack covers the polling.
    EXPECT_NEAR(double(complete_after), double(data.size() * frame), double(frame));
}

TEST_F(Usart2Fixture, ATimedSendOnAStalledLineEndsOnItsLimit) {
    usart_model_set_faults(model, UsartModelFaults{true});
    size_t sent = 0;
    SimTimeNs took = 0;
    const DeviceRun run = run_on_port(115200, [&](YoraHalSerialHandle* handle) {
        const uint8_t data[64] = {};
        const SimTimeNs start = sim_time_now_ns();
        sent = yora_hal_serial_tx(handle, data, sizeof data, 100);
        took = sim_time_now_ns() - start;
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    // On a running line a ninth byte would have moved on into the shifter. Here nothing leaves the
    // FIFO, so exactly its 8 of the 64 bytes are accepted, and the call reports that partial
    // count.
    EXPECT_EQ(sent, CHIP_USART_FIFO_DEPTH);
    EXPECT_GE(took, 100'000'000u);
    // The limit of 100 is in milliseconds and the model's time in nanoseconds: the call may end at
    // most 1 ms late, and by the check before it not early.
    EXPECT_LT(took, 101'000'000u);
}

TEST_F(Usart2Fixture, AWrongRateGarblesAndTheRightOneDoesNot) {
    // The peer stays at this rate for the whole test while the device starts eight times faster. A
    // ten-bit frame of the device then lasts only 1.25 of the peer's bits.
    usart_model_set_peer_baud(model, 115200);
    const std::vector<uint8_t> text = {'E', 'n', 't', 'e', 'r', ' ', 'U', 0x00, 0x55, 0xFF};
    std::vector<uint8_t> at_wrong_rate;
    const DeviceRun run = run_on_port(921600, [&](YoraHalSerialHandle* handle) {
        yora_hal_serial_tx(handle, text.data(), text.size(), YoraWaitForever);
        yora_hal_serial_tx_wait_complete(handle, 10);
        at_wrong_rate = peer.received;
        peer.received.clear();
        yora_hal_serial_set_baud_rate(handle, 115200);
        yora_hal_serial_tx(handle, text.data(), text.size(), YoraWaitForever);
        yora_hal_serial_tx_wait_complete(handle, 10);
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    // Even a garbled frame counts as one received byte. The sizes must match before the loop
    // compares the two byte by byte.
    ASSERT_EQ(at_wrong_rate.size(), text.size());
    size_t same = 0;
    for(size_t i = 0; i < text.size(); ++i) same += at_wrong_rate[i] == text[i];
    EXPECT_EQ(same, 0u);
    EXPECT_EQ(peer.received, text);
}

// Switching the rate disables the port, which abandons what is still on the
// line: only a wait for completion keeps the last byte.
TEST_F(Usart2Fixture, ARateChangeCutsOffBytesNotYetSent) {
    const uint8_t choice = '4';
    size_t without_wait = 0;
    const DeviceRun run = run_on_port(115200, [&](YoraHalSerialHandle* handle) {
        yora_hal_serial_tx(handle, &choice, 1, YoraWaitForever);
        // The send returned as soon as the byte was in the FIFO, so its frame, about 87 us long,
        // is not finished when the port is disabled here.
        yora_hal_serial_set_baud_rate(handle, 921600);
        yora_delay_tick(2);
        // Taken after a delay far longer than one frame, so a byte that was merely late would have
        // arrived and been counted.
        without_wait = peer.received.size();
        yora_hal_serial_set_baud_rate(handle, 115200);
        yora_hal_serial_tx(handle, &choice, 1, YoraWaitForever);
        EXPECT_TRUE(yora_hal_serial_tx_wait_complete(handle, 10));
        yora_hal_serial_set_baud_rate(handle, 921600);
        yora_delay_tick(2);
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_EQ(without_wait, 0u);
    // Both sendings go into the same record, so a single byte means that the first was lost and
    // the second arrived whole.
    EXPECT_EQ(peer.received, std::vector<uint8_t>{choice});
}

namespace {
struct Received {
    std::vector<uint8_t> bytes;
    uint32_t events = 0;
    int calls = 0;
};
// Empties the FIFO on each call, because one event can stand for several bytes. The event flags
// are ORed together, so an error reported once stays visible to the checks at the end.
void collect(YoraHalSerialHandle* handle, YoraHalSerialRxEvent event, void* context) {
    auto* r = static_cast<Received*>(context);
    r->events |= event;
    ++r->calls;
    while(yora_hal_serial_rx_available(handle)) r->bytes.push_back(yora_hal_serial_rx(handle));
}
}  // namespace

TEST_F(Usart2Fixture, ReceivedBytesReachTheCallbackInOrderAndOverrunIsReported) {
    const std::vector<uint8_t> burst = {'E', 'n', 't', 'e', 'r', ' ', 'N', 'e', 'x', 't', ' ', 'C', 'o', 'm'};
    Received live, late;
    const DeviceRun run = run_on_port(115200, [&](YoraHalSerialHandle* handle) {
        yora_hal_serial_set_rx_callback(handle, collect, &live);
        yora_hal_serial_async_rx_start(handle, true);
        // Sent 1 ms ahead so that reception is running when the first bit comes. The 14 bytes take
        // about 1.2 ms at 115200 baud, which the wait that follows has to outlast.
        peer.send_at(sim_time_now_ns() + 1'000'000, burst);
        yora_delay_tick(5);
        yora_hal_serial_async_rx_stop(handle);
        // Nobody reads: the FIFO keeps 8, the rest overruns.
        peer.send_at(sim_time_now_ns() + 1'000'000, burst);
        yora_delay_tick(5);
        // A fresh record is set before reception starts again, so that what the FIFO held and the
        // overrun flag raised in the meantime are reported to it and not to the first one.
        yora_hal_serial_set_rx_callback(handle, collect, &late);
        yora_hal_serial_async_rx_start(handle, true);
        yora_delay_tick(1);
        yora_hal_serial_async_rx_stop(handle);
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_EQ(live.bytes, burst);
    // Equality, not a bit test: the live reception must not have raised a single error flag.
    EXPECT_EQ(live.events, uint32_t(YoraHalSerialRxEventData));
    // An overrun loses the new bytes and keeps the old ones, so what remains is the start of the
    // burst, "Enter Ne".
    EXPECT_EQ(late.bytes, std::vector<uint8_t>(burst.begin(), burst.begin() + CHIP_USART_FIFO_DEPTH));
    EXPECT_TRUE(late.events & YoraHalSerialRxEventOverrunError);
}

TEST_F(Usart2Fixture, AutoBaudMeasuresA0x55FrameOnly) {
    struct Case {
        const char* what;
        std::vector<uint8_t> sent;  // by the peer at 460800, 1 ms in
        bool measured;
    };
    const Case cases[] = {{"0x55 frame", {0x55}, true}, {"another frame", {'B'}, false}, {"silence", {}, false}};
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        usart_model_set_peer_baud(model, 460800);
        bool result = false;
        uint32_t rate = 0;
        SimTimeNs took = 0;
        const DeviceRun run = run_on_port(115200, [&](YoraHalSerialHandle* handle) {
            // The peer starts 1 ms later, once the measurement is waiting for it. With nothing to
            // send no event is scheduled, and the call has to run into its limit of 500 ms.
            if(!c.sent.empty()) peer.send_at(sim_time_now_ns() + 1'000'000, c.sent);
            const SimTimeNs start = sim_time_now_ns();
            result = yora_hal_serial_set_auto_baud_rate(handle, YoraHalSerialAutoBaudRateMode0x55Frame, 500);
            took = sim_time_now_ns() - start;
            rate = yora_hal_serial_get_baud_rate(handle);
        });
        ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
        EXPECT_EQ(result, c.measured);
        if(c.measured) {
            EXPECT_NEAR(double(rate), 460800, 460800 * 0.01);
            // One millisecond of waiting plus one frame of about 22 us at 460800 baud: a
            // measurement has to return when it is done and not sit out its limit.
            EXPECT_LT(took, 5'000'000u);
        }
        if(c.sent.empty()) EXPECT_GE(took, 499'000'000u);
    }
}

TEST_F(Usart2Fixture, FlowControlOnUsart2AndDeinitOfAFreshPortChangeNothing) {
    uint32_t cr3_before = 0, cr3_after = 0;
    const DeviceRun run = run_on_port(115200, [&](YoraHalSerialHandle* handle) {
        cr3_before = chip_usart_reg_read(ChipUsart2, CHIP_USART_CR3);
        yora_hal_serial_set_hw_flow_control(handle, YoraHalSerialHwFlowControlRtsCts);
        cr3_after = chip_usart_reg_read(ChipUsart2, CHIP_USART_CR3);
        YoraHalSerialHandle* other = yora_hal_serial_control_acquire(YoraHalSerialIdUsart3);
        // This port was acquired but never initialised. The deinit has to cope with that, as a
        // failed check would end the run in a restart and not in a halt.
        yora_hal_serial_deinit(other);
        yora_hal_serial_control_release(other);
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_EQ(cr3_after, cr3_before);
    // Equality alone would also hold if the bits had been set from the start, so their absence is
    // checked as well.
    EXPECT_FALSE(cr3_after & (CHIP_USART_CR3_RTSE | CHIP_USART_CR3_CTSE));
}
