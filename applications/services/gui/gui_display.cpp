// Both displays bound to their display services, and the layer roots the
// applications attach their views to.
#include <stdlib.h>

#include "back_display.h"
#include "check.h"
#include "front_display.h"
#include "gui_i.h"
#include "lv_theme_back.h"
#include "lv_theme_front.h"
#include "record.h"
#include "widget.h"

namespace {

constexpr int32_t kFrontWidth = 72;
constexpr int32_t kFrontHeight = 16;
constexpr size_t kFrontBytes = kFrontWidth * kFrontHeight * 3;
// The back display's Main layer leaves a strip at the right edge.
constexpr int32_t kBackMainInset = 12;

// Indexed by GuiDisplayId, so the rows must stay in enum order. gui_init_display checks each
// buffer size against this table: 72 * 16 * 3 = 3456 bytes for the front, 160 * 80 = 12800 for the
// back.
const GuiDisplayParameters kParameters[GuiDisplayIdMax] = {
    {kFrontWidth, kFrontHeight, 24, kFrontBytes},
    {160, 80, 8, 160 * 80},
};

// The pointer leads back into the Gui record, which must therefore stay at its address as long as
// the displays exist.
GuiDisplay* gui_display_of(lv_display_t* disp) { return static_cast<GuiDisplay*>(lv_display_get_driver_data(disp)); }

// The whole frame goes each time: the area is not used.
void gui_flush_front_callback(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map) {
    (void)area;
    GuiDisplay* display = gui_display_of(disp);
    // In direct mode the toolkit passes the start of the frame buffer, whatever area changed.
    // Another render mode would pass something else and stop here.
    yora_check(px_map == display->draw_buffer);
    front_display_draw(static_cast<FrontDisplaySrv*>(display->driver), display->draw_buffer);
    // Until this call the toolkit treats the flush as pending and does not go on to render into
    // the buffer, so it must follow the draw.
    lv_display_flush_ready(disp);
}

void gui_flush_back_callback(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map) {
    (void)area;
    GuiDisplay* display = gui_display_of(disp);
    yora_check(px_map == display->draw_buffer);
    back_display_draw(static_cast<BackDisplaySrv*>(display->driver), display->draw_buffer);
    lv_display_flush_ready(disp);
}

// Views get their per-display looks once constructed; plain toolkit
// objects keep what the theme gave them.
void gui_display_object_created_callback(lv_event_t* e) {
    auto* obj = static_cast<lv_obj_t*>(lv_event_get_param(e));
    // The class test also accepts classes derived from the base view, such as the animation
    // player. It has to come before the cast, since a plain toolkit object has no Widget behind
    // it.
    if(obj && lv_obj_has_class(obj, &widget_lvgl_class)) widget_style(nullptr, reinterpret_cast<Widget*>(obj));
}

void gui_init_display(GuiDisplay* display, GuiDisplayId id, int32_t width, int32_t height, lv_color_format_t format,
                      const char* record, lv_display_flush_cb_t flush, lv_theme_t* (*theme_alloc)(lv_display_t*)) {
    const size_t bytes = static_cast<size_t>(width * height) * lv_color_format_get_bpp(format) / 8;
    // The back display's size comes from its service, so a panel whose byte count differs from the
    // table stops here, before anything is allocated for it.
    yora_check(bytes == kParameters[id].buffer_size);
    display->draw_buffer = static_cast<uint8_t*>(calloc(1, bytes));
    display->lv_display = lv_display_create(width, height);
    display->driver = yora_record_open(record);
    // Both links are set before the theme is built and before any flush: the flush callbacks reach
    // their GuiDisplay through the driver data, and gui_get_display_id reads the user data.
    lv_display_set_driver_data(display->lv_display, display);
    lv_display_set_user_data(display->lv_display, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
    lv_display_set_flush_cb(display->lv_display, flush);
    // The format has to be known before the buffers are set, because the toolkit derives the row
    // stride from it.
    lv_display_set_color_format(display->lv_display, format);
    lv_display_set_buffers(display->lv_display, display->draw_buffer, nullptr, bytes, LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_theme(display->lv_display, theme_alloc(display->lv_display));
    // Added last, so the screen and layers that lv_display_create has already made do not pass
    // through the hook.
    lv_display_add_event_cb(display->lv_display, gui_display_object_created_callback, LV_EVENT_CREATE, nullptr);
}

lv_obj_t* gui_get_layer_root(Gui* gui, GuiDisplayId display, GuiLayerId layer) {
    lv_display_t* disp = gui->displays[display].lv_display;
    lv_obj_t* root = nullptr;
    switch(layer) {
    case GuiLayerIdSystem: root = lv_display_get_layer_sys(disp); break;
    case GuiLayerIdTop: root = lv_display_get_layer_top(disp); break;
    case GuiLayerIdBottom: root = lv_display_get_layer_bottom(disp); break;
    case GuiLayerIdMain: {
        lv_obj_t* screen = lv_display_get_screen_active(disp);
        if(display == GuiDisplayIdBack) {
            // Each call creates another object, so this must run once per display. The root is 160
            // - 12 = 148 pixels wide and belongs to the screen active at this moment; it does not
            // follow a later change of screen.
            root = lv_obj_create(screen);
            lv_obj_set_size(root, lv_display_get_horizontal_resolution(disp) - kBackMainInset,
                            lv_display_get_vertical_resolution(disp));
        } else {
            root = screen;
        }
        break;
    }
    default: yora_crash("Gui: unknown layer");
    }
    // Otherwise a view larger than its root could make the whole layer scroll.
    lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
    return root;
}

}  // namespace

void gui_init_front(Gui* gui) {
    gui_init_display(&gui->displays[GuiDisplayIdFront], GuiDisplayIdFront, kFrontWidth, kFrontHeight,
                     LV_COLOR_FORMAT_RGB888, RECORD_FRONT_DISPLAY, gui_flush_front_callback, lv_theme_front_alloc);
}

void gui_init_back(Gui* gui) {
    gui_init_display(&gui->displays[GuiDisplayIdBack], GuiDisplayIdBack,
                     static_cast<int32_t>(back_display_get_width()), static_cast<int32_t>(back_display_get_height()),
                     LV_COLOR_FORMAT_L8, RECORD_BACK_DISPLAY, gui_flush_back_callback, lv_theme_back_alloc);
}

// Needs both displays to be initialised, since the roots are taken from their toolkit displays.
// The outer index is the GuiLayerId, and input dispatch walks the array in that order.
void gui_init_layers(Gui* gui) {
    for(int layer = 0; layer < GuiLayerIdMax; layer++) {
        for(int display = 0; display < GuiDisplayIdMax; display++) {
            yora_check(gui->layers[layer].root_objs[display] == nullptr);
            gui->layers[layer].root_objs[display] =
                gui_get_layer_root(gui, static_cast<GuiDisplayId>(display), static_cast<GuiLayerId>(layer));
        }
        gui->layers[layer].input_list.first = nullptr;
    }
}

extern "C" {

uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display) {
    yora_check(gui);
    yora_check(display < GuiDisplayIdMax);
    // This is the live buffer, not a copy. A reader on another thread needs the GUI lock to avoid
    // seeing a half-rendered frame.
    return gui->displays[display].draw_buffer;
}

const GuiDisplayParameters* gui_display_get_parameters(GuiDisplayId display) {
    yora_check(display < GuiDisplayIdMax);
    // Static data that does not depend on the service, so it can be read before the GUI is set up.
    return &kParameters[display];
}

}  // extern "C"
