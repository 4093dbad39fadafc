// The service's start-up and its lock and layer calls.
#include "gui.h"

#include <stdlib.h>

#include "check.h"
#include "gui_i.h"
#include "kernel.h"
#include "lv_storage_fs_driver.h"
#include "memmgr.h"
#include "record.h"
#include "thread.h"
#include "yora_message_queue.h"

namespace {

// Every toolkit timer, animation and refresh runs from this tick.
constexpr uint32_t kTickInterval = 8;

void gui_tick_callback(void* context) {
    (void)context;
    lv_timer_periodic_handler();
}

void gui_delay_ms(uint32_t ms) { yora_delay_ms(ms); }

Gui* gui_alloc() {
    // The zeroed memory matters: gui_init_layers checks that each root pointer is still null
    // before filling it.
    auto* gui = static_cast<Gui*>(calloc(1, sizeof(Gui)));
    gui->power = yora_record_open("power");

    gui->event_loop = yora_event_loop_alloc();
    gui->input_queue = yora_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    // Events queued during set-up simply wait, because the callback is dispatched by the loop that
    // gui_srv starts after this function returns.
    yora_event_loop_subscribe_message_queue(gui->event_loop, gui->input_queue, YoraEventLoopEventIn,
                                            gui_input_queue_callback, gui);
    yora_event_loop_tick_set(gui->event_loop, kTickInterval, gui_tick_callback, gui);

    // Has to precede every other toolkit call, including the display creation below.
    lv_init();
    lv_storage_driver_init();
    lv_tick_set_cb(yora_get_tick);
    lv_delay_set_cb(gui_delay_ms);
    lv_log_register_print_cb(gui_log_callback);

    gui_init_front(gui);
    gui_init_back(gui);
    gui_init_layers(gui);

    yora_thread_set_current_priority(YoraThreadPriorityHigh);
    // Published last, so whoever opens the record finds displays and layer roots already in place.
    yora_record_create(RECORD_GUI, gui);
    return gui;
}

}  // namespace

extern "C" {

int32_t gui_srv(void* arg) {
    (void)arg;
    Gui* gui = gui_alloc();
    yora_event_loop_run(gui->event_loop);
    return 0;
}

void gui_lock(Gui* gui) {
    yora_check(gui);
    // The lock is the toolkit's global one; gui is only checked for null. Input dispatch takes the
    // same lock, so holding it for long delays key handling.
    lv_lock();
}

void gui_unlock(Gui* gui) {
    yora_check(gui);
    lv_unlock();
}

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer) {
    yora_check(gui);
    yora_check(layer < GuiLayerIdMax);
    return &gui->layers[layer];
}

Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display) {
    yora_check(layer);
    yora_check(display < GuiDisplayIdMax);
    // Widgets begin with their toolkit object, so a root is a widget's parent.
    return reinterpret_cast<Widget*>(layer->root_objs[display]);
}

GuiDisplayId gui_get_display_id(Widget* widget) {
    yora_check(widget);
    lv_display_t* display = lv_obj_get_display(reinterpret_cast<lv_obj_t*>(widget));
    yora_check(display);
    // gui_init_display stored the id itself in the pointer. The front display's id is 0, so a null
    // value here is valid and must not be checked as an error.
    return static_cast<GuiDisplayId>(reinterpret_cast<uintptr_t>(lv_display_get_user_data(display)));
}

}  // extern "C"
