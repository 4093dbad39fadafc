// Device time of one frame on each display's bus against the bus's byte
// rate, and host wall time per frame through each display model, run by hand
// (not a test):
//   display_bench [frames]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "chip_front_display_host.h"
#include "chip_gpio_host.h"
#include "chip_spi_host.h"
#include "device_run.h"
#include "front_display_driver.h"
#include "front_display_encoding.h"
#include "front_display_scan.h"
#include "led_chain_model.h"
#include "ssd1320.h"
#include "ssd1320_model.h"
#include "ssd1320_wiring.h"
#include "yora_event_flag.h"
#include "yora_hal_spi.h"

namespace {

// Each display is timed twice over a fixed byte pattern. A plain host loop first feeds the panel's
// model directly, then a device_run lambda brings up the display's driver and sends the frames
// through it, writing its averages to variables captured by reference. The simulated clock gives
// device time and steady_clock gives wall time, both divided by the frame count. The front display
// is measured before the back one, and the figures are printed together at the end.
double wall_us_per(int frames, const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / frames;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 200;
    std::vector<uint8_t> front(FRONT_DISPLAY_FRAME_BYTES);
    // The product is cut to its low byte, so i = 7 gives 259 - 256 = 3. As 37 is odd, the pattern
    // repeats only after 256 bytes.
    for(size_t i = 0; i < front.size(); i++) front[i] = static_cast<uint8_t>(i * 37);
    uint16_t gamma[256], index[FRONT_DISPLAY_SLOTS];
    front_display_gamma_lut_generate(gamma, 100, FRONT_DISPLAY_GAMMA);
    front_display_index_lut_generate(index);
    std::vector<uint8_t> encoded(FRONT_DISPLAY_ENCODED_BYTES);
    LedChainModel* chain = led_chain_model_alloc();
    auto t0 = std::chrono::steady_clock::now();
    for(int i = 0; i < frames; i++) {
        // Encoding and model are timed together with no driver or kernel involved, which makes
        // this the baseline for front_path_wall.
        led_driver_encode_buffer(encoded.data(), front.data(), gamma, index);
        led_chain_model_receive(chain, encoded.data(), encoded.size());
    }
    const double front_wall = wall_us_per(frames, t0);

    // The whole front path on the device clock: driver encoding, the upload
    // started at the scan sync, OCTOSPI1's bytes into the chain model, and
    // the completion interrupt.
    SimTimeNs front_device_ns = 0;
    double front_path_wall = 0;
    device_run([&] {
        chip_gpio_host_reset();
        chip_front_display_host_reset();
        chip_front_display_host_attach(chain);
        led_chain_model_set_power(chain, true);
        // The callback below captures nothing, so it can name this flag only because the flag has
        // static storage.
        static YoraEventFlag* shown;
        shown = yora_event_flag_alloc();
        front_display_scan_init();
        front_display_driver_init(100);
        front_display_driver_set_update_callback([](void*) { yora_event_flag_set(shown, 1); }, nullptr);
        front_display_scan_start();
        front_display_driver_start();
        const SimTimeNs start = sim_time_now_ns();
        const auto w0 = std::chrono::steady_clock::now();
        for(int i = 0; i < frames; i++) {
            front_display_driver_send_frame(front.data());
            // Blocks until the update callback reports the frame, so one frame is in flight at a
            // time and the wait for the scan sync counts towards the device time.
            yora_event_flag_wait(shown, 1, YoraFlagWaitAny, YoraWaitForever);
        }
        front_path_wall = wall_us_per(frames, w0);
        // Both clocks are read before the teardown, which keeps the deinit calls out of the
        // averages.
        front_device_ns = (sim_time_now_ns() - start) / frames;
        front_display_scan_deinit();
        front_display_driver_deinit();
        yora_event_flag_free(shown);
        chip_front_display_host_reset();
    });
    // The chain model has to live until here because the device run above was attached to it as
    // well.
    led_chain_model_free(chain);
    // OCTOSPI1: kernel clock 160 MHz / 8 = 20 MHz DCLK, 4 clocks a byte.
    const double front_bus_us = FRONT_DISPLAY_ENCODED_BYTES * 0.2;

    std::vector<uint8_t> back(SSD1320_FRAME_BYTES);
    for(size_t i = 0; i < back.size(); i++) back[i] = static_cast<uint8_t>(i * 13);
    Ssd1320Model* panel = ssd1320_model_alloc({});
    t0 = std::chrono::steady_clock::now();
    for(int i = 0; i < frames; i++) {
        // Six bytes go in with the flag false ahead of the pixels, matching the + 6 in back_bus_us
        // and in the printed byte count.
        for(uint8_t b : {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F}) ssd1320_model_receive(panel, false, uint8_t(b));
        for(uint8_t b : back) ssd1320_model_receive(panel, true, b);
    }
    const double back_model_wall = wall_us_per(frames, t0);
    ssd1320_model_free(panel);

    SimTimeNs back_device_ns = 0;
    double back_path_wall = 0;
    device_run([&] {
        chip_spi_host_reset();
        chip_gpio_host_reset();
        yora_hal_spi_init_early();
        ssd1320_wiring_attach({[](bool) {}});
        ssd1320_init();
        const SimTimeNs start = sim_time_now_ns();
        const auto w0 = std::chrono::steady_clock::now();
        // No event flag is waited on here, so the figure is the time until ssd1320_draw returns.
        for(int i = 0; i < frames; i++) ssd1320_draw(back.data());
        back_path_wall = wall_us_per(frames, w0);
        back_device_ns = (sim_time_now_ns() - start) / frames;
        ssd1320_wiring_detach();
    });
    // SPI1: 160 MHz / 2 = 80 MHz, 8 clocks a byte: 100 ns.
    const double back_bus_us = (SSD1320_FRAME_BYTES + 6) * 0.1;

    std::printf("front: %u bytes a frame, bus time at 5 MB/s %.1f us (upload; plus up to 449 us to the scan sync)\n",
                FRONT_DISPLAY_ENCODED_BYTES, front_bus_us);
    // Device times are held in nanoseconds; dividing by 1000.0 keeps the fraction, so 12345 prints
    // as 12.3.
    std::printf("front: device time per frame through the driver, scan sync and OCTOSPI1 host: %.1f us\n",
                front_device_ns / 1000.0);
    std::printf("front: wall time per frame through encoding + LED chain model: %.1f us; driver + OCTOSPI1 host + "
                "model: %.1f us\n",
                front_wall, front_path_wall);
    std::printf("back: %u bytes a frame, bus time at 10 MB/s %.1f us, device time of ssd1320_draw %.1f us\n",
                SSD1320_FRAME_BYTES + 6, back_bus_us, back_device_ns / 1000.0);
    std::printf("back: wall time per frame through the SSD1320 model: %.1f us; driver + SPI host + model: %.1f us\n",
                back_model_wall, back_path_wall);
    return 0;
}
