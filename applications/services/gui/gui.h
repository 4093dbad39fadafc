// The GUI service "Gui" (record "gui"): owns the graphics toolkit and both
// displays, runs the toolkit on its own thread, gives each display four
// layers whose root objects applications attach their views to, and routes
// input events to those layers.
//
// Threads other than the GUI thread hold the GUI lock around every toolkit
// or view call. The lock is not recursive: code already inside a toolkit
// callback (event handlers, timers, the object-created hook) is holding it.
// Null objects and ids out of range are fatal checks.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "input.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_GUI "gui"

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;
// The base of every view (the view modules define it).
typedef struct Widget Widget;

typedef enum {
    GuiDisplayIdFront = 0,
    GuiDisplayIdBack = 1,
    GuiDisplayIdMax = 2,
} GuiDisplayId;

// Also the order in which input is offered.
typedef enum {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMax = 4,
} GuiLayerId;

// True when the event was consumed.
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

typedef struct {
    size_t width;
    size_t height;
    size_t bits_per_pixel;
    size_t buffer_size;
} GuiDisplayParameters;

// The service's thread body: sets the GUI up, publishes "gui" and runs its
// event loop for ever.
int32_t gui_srv(void* arg);

void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer);
// The layer's root object on that display: the parent of an application's
// top-level view. The back display's Main root is 12 pixels narrower than
// the screen; the front's is the active screen.
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display);
// Which display holds the object.
GuiDisplayId gui_get_display_id(Widget* widget);

// Callbacks of a layer are offered input after the layer's views, in the
// order they were added; one callback may be in a layer's list once.
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback);

// The display's frame buffer, as the toolkit renders it.
uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display);
const GuiDisplayParameters* gui_display_get_parameters(GuiDisplayId display);

#ifdef __cplusplus
}
#endif
