// The GUI's records, shared by its files (and by tests that post input).
#pragma once
#include "gui.h"
#include "event_loop.h"
#include "lvgl.h"

#define GUI_INPUT_QUEUE_SIZE 16

typedef struct GuiInputItem {
    GuiInputCallback callback;
    void* context;
    struct GuiInputItem* next;
} GuiInputItem;

// Singly linked, in the order the items were added.
typedef struct {
    GuiInputItem* first;
} GuiInputItemList_t;

typedef struct {
    lv_display_t* lv_display;
    uint8_t* draw_buffer;  // the one frame buffer the toolkit renders into
    void* driver;          // the display service's record
} GuiDisplay;

struct GuiLayer {
    GuiInputItemList_t input_list;
    lv_obj_t* root_objs[GuiDisplayIdMax];
};

struct Gui {
    void* power;  // the "power" record, held for the life of the system
    YoraEventLoop* event_loop;
    YoraMessageQueue* input_queue;  // of InputEvent
    GuiDisplay displays[GuiDisplayIdMax];
    GuiLayer layers[GuiLayerIdMax];
};

// gui_display.cpp: both displays and the layer roots.
void gui_init_front(Gui* gui);
void gui_init_back(Gui* gui);
void gui_init_layers(Gui* gui);

// gui_input.cpp: the input queue's "data in" callback (on the GUI thread).
void gui_input_queue_callback(YoraEventLoopObject* object, void* context);

// gui_log.cpp: the toolkit's log into the core log.
void gui_log_callback(lv_log_level_t level, const char* text);
