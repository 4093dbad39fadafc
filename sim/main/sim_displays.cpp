#include "sim_displays.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "chip_front_display_host.h"
#include "chip_gpio_host.h"
#include "display_view.h"
#include "led_chain_model.h"
#include "ssd1320_wiring.h"

namespace {

constexpr SimTimeNs kMs = 1'000'000;
constexpr SimTimeNs kLookEveryNs = 10 * kMs;
// Frames unchanged this long after a scene change count as its picture; an
// animated scene never settles, so it is taken this long after the change.
constexpr SimTimeNs kSettledNs = 100 * kMs;
constexpr SimTimeNs kLongestWaitNs = 500 * kMs;
// Lines the terminal view takes with every `scale` x `scale` pixels in one
// (a cell holds two pixel rows): a title and the front, a title and the back.
constexpr int view_lines(int scale) {
    return 1 + (kLedChainHeight / scale + 1) / 2 + 1 + (kSsd1320Height / scale + 1) / 2;
}
constexpr auto kTerminalFrameInterval = std::chrono::milliseconds(40);
// Console lines kept below the view at the least.
constexpr int kConsoleLines = 4;

struct State {
    SimDisplaysOptions options;
    LedChainModel* chain = nullptr;
    Ssd1320Model* panel = nullptr;
    SimEventId look_event = 0;

    std::vector<uint8_t> front, back;  // as last looked at
    SimTimeNs last_change_ns = 0;
    std::vector<uint8_t> drawn_front, drawn_back;
    std::chrono::steady_clock::time_point drawn_at{};
    bool scroll_region = false;
    int terminal_rows = 0;
    int terminal_scale = 1;  // a narrow or short terminal shows the displays shrunk

    std::mutex pending_lock;  // scene changes come from simulated threads
    std::string pending_scene;
    SimTimeNs pending_since_ns = 0;

    int snapshot_count = 0;
    std::vector<std::string> snapshots;
    std::string error;
};

State* g = nullptr;
int g_release_rows = 0;  // a scroll region to give back at the very end

void chain_power(void* context, ChipGpioDrive drive) {
    led_chain_model_set_power(static_cast<LedChainModel*>(context), drive != ChipGpioDrive::Low);
}

DisplayViewPicture front_view(const std::vector<uint8_t>& pixels) {
    return {kLedChainWidth, kLedChainHeight, 3, pixels.data()};
}
DisplayViewPicture back_view(const std::vector<uint8_t>& pixels) {
    return {kSsd1320Width, kSsd1320Height, 1, pixels.data()};
}

void write_pair(const std::string& stem) {
    std::string error;
    for(const auto& [suffix, picture] : {std::pair{"-front.png", front_view(g->front)}, {"-back.png", back_view(g->back)}}) {
        const std::string path = g->options.snapshots_dir + "/" + stem + suffix;
        if(display_view_write_png(path, picture, &error)) {
            g->snapshots.push_back(path);
        } else if(g->error.empty()) {
            g->error = error;
        }
    }
}

// Under pending_lock.
void write_pending() {
    char number[16];
    std::snprintf(number, sizeof number, "%02d-", ++g->snapshot_count);
    write_pair(number + g->pending_scene);
    g->pending_scene.clear();
}

// Each `scale` x `scale` block of pixels as their mean, so a picture fits a
// terminal it would otherwise wrap in.
std::vector<uint8_t> shrunk(const DisplayViewPicture& p, int scale) {
    const int width = p.width / scale, height = p.height / scale;
    std::vector<uint8_t> out(size_t(width) * height * p.channels);
    for(int y = 0; y < height; y++) {
        for(int x = 0; x < width; x++) {
            for(int c = 0; c < p.channels; c++) {
                unsigned sum = 0;
                for(int dy = 0; dy < scale; dy++) {
                    for(int dx = 0; dx < scale; dx++) {
                        sum += p.pixels[(size_t(y * scale + dy) * p.width + x * scale + dx) * p.channels + c];
                    }
                }
                out[(size_t(y) * width + x) * p.channels + c] = uint8_t(sum / unsigned(scale * scale));
            }
        }
    }
    return out;
}

std::string terminal_text(const DisplayViewPicture& p) {
    const int scale = g->terminal_scale;
    if(scale == 1) return display_view_terminal(p);
    const std::vector<uint8_t> pixels = shrunk(p, scale);
    return display_view_terminal({p.width / scale, p.height / scale, p.channels, pixels.data()});
}

void draw_terminal() {
    std::string text = "\0337\33[H\33[0mfront display\33[K\n";
    text += terminal_text(front_view(g->front));
    text += "\33[0mback display\33[K\n";
    text += terminal_text(back_view(g->back));
    text += "\0338";
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    g->drawn_front = g->front;
    g->drawn_back = g->back;
}

void look(void*) {
    const SimTimeNs now = sim_time_now_ns();
    g->look_event = 0;
    const auto front = led_chain_model_picture(g->chain);
    const auto back = ssd1320_model_picture(g->panel);
    std::vector<uint8_t> f(front.begin(), front.end()), b(back.begin(), back.end());
    if(f != g->front || b != g->back) {
        g->front = std::move(f);
        g->back = std::move(b);
        g->last_change_ns = now;
    }
    if(g->options.terminal && (g->front != g->drawn_front || g->back != g->drawn_back)) {
        // In virtual time the device outruns the eye many times over: a
        // person sees no more than this many pictures a second, and drawing
        // each one would cost the run more wall time than the device itself.
        const auto wall = std::chrono::steady_clock::now();
        if(wall - g->drawn_at >= kTerminalFrameInterval) {
            draw_terminal();
            g->drawn_at = wall;
        }
    }
    if(!g->options.snapshots_dir.empty()) {
        std::lock_guard<std::mutex> hold(g->pending_lock);
        const SimTimeNs since = g->pending_since_ns;
        const bool settled = g->last_change_ns > since && now - g->last_change_ns >= kSettledNs;
        if(!g->pending_scene.empty() && (settled || now - since >= kLongestWaitNs)) write_pending();
    }
    g->look_event = sim_event_schedule(now + kLookEveryNs, look, nullptr);
}

void start_terminal() {
    winsize size{};
    if(ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row && size.ws_col) {
        g->terminal_rows = size.ws_row;
        // Whole pixels first; halved, then quartered, where the back
        // display's width or the view and a few console lines do not fit.
        while(g->terminal_scale < 4 && (kSsd1320Width / g->terminal_scale > size.ws_col ||
                                        view_lines(g->terminal_scale) + 1 + kConsoleLines > size.ws_row)) {
            g->terminal_scale *= 2;
        }
    }
    const int lines = view_lines(g->terminal_scale);
    std::string text = "\33[2J\33[H";
    // The console log scrolls below the pictures where the terminal has room.
    if(g->terminal_rows > lines + kConsoleLines) {
        g->scroll_region = true;
        text += "\33[" + std::to_string(lines + 2) + ";" + std::to_string(g->terminal_rows) + "r";
        text += "\33[" + std::to_string(lines + 2) + ";1H";
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

void sim_displays_attach(const SimDisplaysOptions& options) {
    g = new State;
    g->options = options;
    g->chain = led_chain_model_alloc();
    chip_front_display_host_reset();
    chip_front_display_host_attach(g->chain);
    chip_gpio_host_listen(ChipGpioPortB, 12, chain_power, g->chain);
    g->panel = ssd1320_wiring_attach();
    g->front.assign(kLedChainWidth * kLedChainHeight * 3, 0);
    g->back.assign(kSsd1320Width * kSsd1320Height, 0);
    g->pending_scene = "boot";
    if(options.terminal) start_terminal();
    if(options.terminal || !options.snapshots_dir.empty()) g->look_event = sim_event_schedule(kLookEveryNs, look, nullptr);
}

void sim_displays_scene_changed(const char* name) {
    if(!g) return;
    std::lock_guard<std::mutex> hold(g->pending_lock);
    // A scene that is left before its frames settled still gets its
    // snapshot, of what was shown when it was left (a boot or an install
    // cut short by an early failure would otherwise leave no picture).
    if(!g->pending_scene.empty() && !g->options.snapshots_dir.empty()) write_pending();
    g->pending_scene = name;
    g->pending_since_ns = sim_time_now_ns();
}

bool sim_displays_detach(std::string* error) {
    if(!g) return true;
    const auto front = led_chain_model_picture(g->chain);
    const auto back = ssd1320_model_picture(g->panel);
    g->front.assign(front.begin(), front.end());
    g->back.assign(back.begin(), back.end());
    if(!g->options.snapshots_dir.empty()) write_pair("last");
    if(g->options.terminal) {
        draw_terminal();
        g_release_rows = g->scroll_region ? g->terminal_rows : 0;
    }
    chip_gpio_host_listen(ChipGpioPortB, 12, nullptr, nullptr);
    chip_front_display_host_reset();
    ssd1320_wiring_detach();
    led_chain_model_free(g->chain);
    const bool ok = g->error.empty();
    if(!ok) *error = g->error;
    delete g;
    g = nullptr;
    return ok;
}

void sim_displays_release_terminal() {
    if(!g_release_rows) return;
    std::fflush(stderr);
    std::printf("\33[r\33[%d;1H", g_release_rows);
    std::fflush(stdout);
    g_release_rows = 0;
}
