// Input dispatch: each event is offered to the layers in order, and within
// a layer to its views on both displays and then to its callbacks; the
// first layer that consumes it ends the offer, and an event nobody
// consumes is dropped.
#include <stdlib.h>

#include "check.h"
#include "gui_i.h"
#include "widget.h"
#include "yora_message_queue.h"

namespace {

// Every view at the top of the layer, front display first, hears the event.
bool gui_layer_feed_input(GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    for(lv_obj_t* root : layer->root_objs) {
        for(uint32_t i = 0; i < lv_obj_get_child_count(root); i++) {
            lv_obj_t* child = lv_obj_get_child(root, static_cast<int32_t>(i));
            if(lv_obj_has_class(child, &widget_lvgl_class)) {
                consumed |= widget_input(reinterpret_cast<Widget*>(child), event);
            }
        }
    }
    return consumed;
}

bool gui_layer_feed_user_input(GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    for(GuiInputItem* item = layer->input_list.first; item; item = item->next) {
        consumed |= item->callback(event, item->context);
    }
    return consumed;
}

}  // namespace

void gui_input_queue_callback(YoraEventLoopObject* object, void* context) {
    auto* gui = static_cast<Gui*>(context);
    yora_check(gui);
    yora_check(object == gui->input_queue);
    lv_lock();
    InputEvent event;
    while(yora_message_queue_get(gui->input_queue, &event, 0) == YoraStatusOk) {
        for(GuiLayer& layer : gui->layers) {
            if(gui_layer_feed_input(&layer, &event) || gui_layer_feed_user_input(&layer, &event)) break;
        }
    }
    lv_unlock();
}

extern "C" {

void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    yora_check(layer && callback);
    GuiInputItem** tail = &layer->input_list.first;
    for(; *tail; tail = &(*tail)->next) yora_check((*tail)->callback != callback);
    auto* item = static_cast<GuiInputItem*>(calloc(1, sizeof(GuiInputItem)));
    item->callback = callback;
    item->context = context;
    *tail = item;
}

void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback) {
    yora_check(layer && callback);
    for(GuiInputItem** link = &layer->input_list.first; *link; link = &(*link)->next) {
        if((*link)->callback == callback) {
            GuiInputItem* item = *link;
            *link = item->next;
            free(item);
            return;
        }
    }
}

}  // extern "C"
