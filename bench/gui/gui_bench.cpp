// The GUI with an install screen on both displays on the simulated device
// with both display services and their models, run by hand (not a test):
//   gui_bench [frames] [--install-scene]
// By default the screen is install-like, made of toolkit objects (a title, a
// percentage and a progress bar on each display, the back one with a detail
// line); --install-scene shows the update executor's own install scene and
// drives it through its progress callback, as the worker does.
// Prints the heap high-water of the GUI (sampled after every frame: the
// blocks the GUI thread holds, its displays, frame buffers, toolkit and the
// render thread's stack, plus the views of the screen, which the thread
// that builds them holds) and the wall time per rendered frame, the
// percentage changing every frame.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "baked_font.h"
#include "gui_fixture.h"
#include "gui_i.h"
#include "font_registry.h"
#include "kernel.h"
#include "memmgr_heap.h"
#include "record.h"
#include "thread.h"
#include "update_executor.h"
#include "update_executor_i.h"

namespace {

// Host time between each display's render start and render end: the
// toolkit's own drawing, without the flush and the display services.
std::chrono::steady_clock::time_point render_started;
double render_us = 0;
void on_render(lv_event_t* e) {
    if(lv_event_get_code(e) == LV_EVENT_RENDER_START) {
        render_started = std::chrono::steady_clock::now();
    } else {
        render_us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - render_started).count();
    }
}

struct Screen {
    lv_obj_t* percent[GuiDisplayIdMax];
    lv_obj_t* bar[GuiDisplayIdMax];
    lv_obj_t* detail;
};

lv_obj_t* column(lv_obj_t* parent) {
    lv_obj_t* box = lv_obj_create(parent);
    lv_obj_set_size(box, LV_PCT(100), LV_PCT(100));
    lv_obj_set_flex_flow(box, LV_FLEX_FLOW_COLUMN);
    return box;
}

lv_obj_t* label(lv_obj_t* parent, const char* text, const lv_font_t* font) {
    lv_obj_t* l = lv_label_create(parent);
    lv_obj_set_style_text_font(l, font, 0);
    lv_obj_set_style_text_color(l, lv_color_white(), 0);
    lv_label_set_text(l, text);
    return l;
}

lv_obj_t* bar(lv_obj_t* parent, int32_t height) {
    lv_obj_t* b = lv_bar_create(parent);
    lv_obj_set_size(b, LV_PCT(100), height);
    lv_obj_set_style_bg_color(b, lv_color_hex(0x404040), 0);
    lv_obj_set_style_bg_opa(b, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(b, lv_color_white(), LV_PART_INDICATOR);
    lv_obj_set_style_bg_opa(b, LV_OPA_COVER, LV_PART_INDICATOR);
    return b;
}

Screen build(Gui* gui) {
    Screen s{};
    GuiLayer* main = gui_get_layer(gui, GuiLayerIdMain);
    const lv_font_t* fonts[GuiDisplayIdMax] = {&lv_font_mivex_regular_5, &lv_font_mivex_regular_9};
    for(int d = 0; d < GuiDisplayIdMax; d++) {
        lv_obj_t* col = column(reinterpret_cast<lv_obj_t*>(gui_layer_get_root_widget(main, GuiDisplayId(d))));
        lv_obj_t* row = lv_obj_create(col);
        lv_obj_set_size(row, LV_PCT(100), LV_SIZE_CONTENT);
        lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_grow(label(row, "Installing update", fonts[d]), 1);
        s.percent[d] = label(row, "0%", fonts[d]);
        s.bar[d] = bar(col, d == GuiDisplayIdFront ? 4 : 6);
    }
    lv_obj_t* back_col = lv_obj_get_parent(s.bar[GuiDisplayIdBack]);
    s.detail = label(back_col, "Writing flash", &lv_font_mivex_regular_7);
    return s;
}

// The executor's screens without its worker: the bench reports progress.
UpdateExecutor* install_scene(Gui* gui) {
    // The fixture runs the font registry's startup hook; its record says it is done.
    yora_record_open(RECORD_FONT_REGISTRY);
    yora_record_close(RECORD_FONT_REGISTRY);
    auto* executor = static_cast<UpdateExecutor*>(calloc(1, sizeof(UpdateExecutor)));
    executor->gui = gui;
    update_executor_show(executor);
    return executor;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 200;
    bool real_scene = false;
    for(int i = 1; i < argc; i++) {
        if(std::strcmp(argv[i], "--install-scene") == 0) real_scene = true;
        else frames = std::atoi(argv[i]);
    }
    size_t high_water = 0, gui_part = 0, views_part = 0;
    double wall_us = 0;
    uint32_t rendered = 0;
    GuiRunOptions options;
    options.device.log_level = YoraLogLevelWarn;
    options.trace_gui_heap = true;
    const DeviceRun run = gui_run(
        [&](GuiFixture& f) {
            lv_display_t* front = f.gui->displays[GuiDisplayIdFront].lv_display;
            lv_display_t* back = f.gui->displays[GuiDisplayIdBack].lv_display;
            void* gui_thread = yora_thread_get_id(f.gui_thread);
            void* tester = yora_thread_get_current_id();
            memmgr_heap_enable_thread_trace(tester);
            UpdateExecutor* executor = real_scene ? install_scene(f.gui) : nullptr;
            gui_lock(f.gui);
            Screen s = real_scene ? Screen{} : build(f.gui);
            for(lv_display_t* d : {front, back}) {
                lv_display_add_event_cb(d, on_render, LV_EVENT_RENDER_START, nullptr);
                lv_display_add_event_cb(d, on_render, LV_EVENT_RENDER_READY, nullptr);
            }
            gui_unlock(f.gui);
            yora_delay_ms(100);
            const uint32_t start_frames = front->frames + back->frames;
            render_us = 0;
            const auto t0 = std::chrono::steady_clock::now();
            for(int i = 0; i < frames; i++) {
                const int percent = i % 101;
                if(executor) {
                    update_executor_task_on_progress("Writing flash", UpdateExecutorTaskStageProgress,
                                                     uint8_t(percent), executor);
                } else {
                    gui_lock(f.gui);
                    for(int d = 0; d < GuiDisplayIdMax; d++) {
                        lv_label_set_text_fmt(s.percent[d], "%d%%", percent);
                        lv_bar_set_value(s.bar[d], percent, LV_ANIM_OFF);
                    }
                    gui_unlock(f.gui);
                }
                yora_delay_ms(LV_DEF_REFR_PERIOD + 1);
                const size_t g = memmgr_heap_get_thread_memory(gui_thread);
                const size_t v = memmgr_heap_get_thread_memory(tester);
                if(g + v > high_water) {
                    high_water = g + v;
                    gui_part = g;
                    views_part = v;
                }
            }
            wall_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            rendered = front->frames + back->frames - start_frames;
            memmgr_heap_disable_thread_trace(tester);
            free(executor);
        },
        options);
    if(run.end != SimKernelEndHalted) {
        std::fprintf(stderr, "gui_bench: the device run ended early: %s\n%s\n", run.message.c_str(), run.log.c_str());
        return 1;
    }
    std::printf("%s: frames rendered: %u (both displays, %d screen changes)\n",
                real_scene ? "the update executor's install scene" : "an install-like screen", rendered, frames);
    std::printf("wall time per rendered frame: %.1f us (GUI, render, flush and both display services with their models)\n",
                rendered ? wall_us / rendered : 0.0);
    std::printf("of which rendering: %.1f us a frame\n", rendered ? render_us / rendered : 0.0);
    std::printf("heap high-water of the GUI: %zu bytes (GUI thread %zu, the screen's views %zu)\n", high_water,
                gui_part, views_part);
    return 0;
}
