/*
 * Turns changes to a stack of scene ids into calls on the scene descriptors the application
 * supplies. The navigation functions share one pattern: check the arguments, call exit_current,
 * edit the stack, call enter_current. A leaving scene therefore still counts as current during its
 * exit handler, and an entering one already does during its enter handler, so both can fetch their
 * data block. Events go through offer to the scene on top, and an unconsumed back event becomes a
 * pop.
 */
#include "scene_manager.h"

#include <stdlib.h>

#include "check.h"

// A growable array of scene ids; its last element is the current scene.
struct SceneIdStack_t {
    uint32_t* ids;
    size_t count;
    size_t capacity;
};

// The scenes table is borrowed and must outlive the manager; scene_data and the id array are
// owned. Both scenes and scene_data are indexed by scene id.
struct SceneManager {
    const SceneArray* scenes;
    SceneData** scene_data;
    uint32_t scene_count;
    SceneIdStack_t scene_id_stack;
    void* context;
};

namespace {

// Capacity runs 4, 8, 16 and so on; popping lowers count and keeps the memory for later pushes. A
// push can move the array, which invalidates a reference obtained from top.
void stack_push(SceneIdStack_t* stack, uint32_t id) {
    if(stack->count == stack->capacity) {
        stack->capacity = stack->capacity ? stack->capacity * 2 : 4;
        stack->ids = static_cast<uint32_t*>(realloc(stack->ids, stack->capacity * sizeof(uint32_t)));
    }
    stack->ids[stack->count++] = id;
}

bool has_current(const SceneManager* manager) { return manager->scene_id_stack.count > 0; }

// Needs a non-empty stack, since count - 1 would wrap around on an empty one.
uint32_t& top(SceneManager* manager) { return manager->scene_id_stack.ids[manager->scene_id_stack.count - 1]; }

const Scene* scene_of(const SceneManager* manager, uint32_t id) { return manager->scenes[id]; }

void enter_current(SceneManager* manager) {
    const Scene* scene = scene_of(manager, top(manager));
    if(scene->enter_callback) scene->enter_callback(manager->context);
}

void exit_current(SceneManager* manager) {
    if(!has_current(manager)) return;
    const Scene* scene = scene_of(manager, top(manager));
    if(scene->exit_callback) scene->exit_callback(manager->context);
}

bool offer(SceneManager* manager, SceneManagerEventType type, uint32_t event_id) {
    if(!has_current(manager)) return false;
    const Scene* scene = scene_of(manager, top(manager));
    if(!scene->event_callback) return false;
    const SceneManagerEvent event{type, event_id};
    return scene->event_callback(&event, manager->context);
}

// The index of the nearest entry of `id` below the top, or the count when none.
size_t find_below_top(const SceneManager* manager, uint32_t id) {
    const SceneIdStack_t& stack = manager->scene_id_stack;
    // The index starts at the top and is decremented before the body runs, so the top itself is
    // skipped. With ids 0, 2, 1, 2, 5 and a search for 2, i starts at 4 and the match is at 3, not
    // 1. With one entry or none the body does not run and count is returned.
    for(size_t i = stack.count > 0 ? stack.count - 1 : 0; i-- > 0;) {
        if(stack.ids[i] == id) return i;
    }
    return stack.count;
}

}  // namespace

extern "C" {

SceneManager* scene_manager_alloc(const SceneArray* scenes, uint32_t scene_count, void* context) {
    yora_check(scenes);
    yora_check(scene_count > 0);
    auto* manager = static_cast<SceneManager*>(calloc(1, sizeof(SceneManager)));
    manager->scenes = scenes;
    manager->scene_count = scene_count;
    manager->context = context;
    manager->scene_data = static_cast<SceneData**>(calloc(scene_count, sizeof(SceneData*)));
    for(uint32_t i = 0; i < scene_count; i++) {
        yora_check(scenes[i]);
        if(scenes[i]->data_size) manager->scene_data[i] = calloc(1, scenes[i]->data_size);
    }
    return manager;
}

void scene_manager_free(SceneManager* manager) {
    yora_check(manager);
    // The exit handler may still use its scene data, so it runs before the blocks are freed.
    exit_current(manager);
    free(manager->scene_id_stack.ids);
    manager->scene_id_stack = {};
    for(uint32_t i = 0; i < manager->scene_count; i++) free(manager->scene_data[i]);
    free(manager->scene_data);
    free(manager);
}

uint32_t scene_manager_get_current_scene_id(const SceneManager* manager) {
    yora_check(manager);
    const SceneIdStack_t& stack = manager->scene_id_stack;
    return stack.count ? stack.ids[stack.count - 1] : SCENE_MANAGER_NO_SCENE;
}

const Scene* scene_manager_get_current_scene(const SceneManager* manager) {
    const uint32_t id = scene_manager_get_current_scene_id(manager);
    return id == SCENE_MANAGER_NO_SCENE ? nullptr : scene_of(manager, id);
}

SceneData* scene_manager_get_scene_data(const SceneManager* manager, uint32_t scene_id) {
    yora_check(manager);
    yora_check(scene_id == scene_manager_get_current_scene_id(manager));
    return manager->scene_data[scene_id];
}

bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t custom_event) {
    yora_check(manager);
    return offer(manager, SceneManagerEventTypeCustom, custom_event);
}

bool scene_manager_handle_back_event(SceneManager* manager) {
    yora_check(manager);
    // A handler that switches scenes itself must return true, or the pop below would act on the
    // scene it has just entered.
    if(offer(manager, SceneManagerEventTypeBack, 0)) return true;
    return scene_manager_previous_scene(manager);
}

void scene_manager_handle_tick_event(SceneManager* manager) {
    yora_check(manager);
    offer(manager, SceneManagerEventTypeTick, 0);
}

void scene_manager_next_scenes(SceneManager* manager, const uint32_t* scene_ids, size_t scene_ids_count) {
    yora_check(manager);
    yora_check(scene_ids);
    yora_check(scene_ids_count > 0);
    // Every id is checked before anything changes.
    for(size_t i = 0; i < scene_ids_count; i++) yora_check(scene_ids[i] < manager->scene_count);
    exit_current(manager);
    for(size_t i = 0; i < scene_ids_count; i++) stack_push(&manager->scene_id_stack, scene_ids[i]);
    enter_current(manager);
}

void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id) {
    scene_manager_next_scenes(manager, &scene_id, 1);
}

bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id) {
    yora_check(manager);
    yora_check(scene_id < manager->scene_count);
    if(!has_current(manager)) return false;
    exit_current(manager);
    top(manager) = scene_id;
    enter_current(manager);
    return true;
}

bool scene_manager_previous_scene(SceneManager* manager) {
    yora_check(manager);
    // The last scene is not popped, so a back event it leaves unconsumed returns false to the
    // caller.
    if(manager->scene_id_stack.count < 2) return false;
    exit_current(manager);
    manager->scene_id_stack.count--;
    enter_current(manager);
    return true;
}

bool scene_manager_has_previous_scene(const SceneManager* manager, uint32_t scene_id) {
    yora_check(manager);
    return find_below_top(manager, scene_id) < manager->scene_id_stack.count;
}

bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id) {
    yora_check(manager);
    const size_t index = find_below_top(manager, scene_id);
    if(index >= manager->scene_id_stack.count) return false;
    exit_current(manager);
    // Ids between the match and the old top vanish without any handler call. With 0, 1, 2, 3 and a
    // return to 1, count becomes 2: scene 3 exits, scene 1 enters, scene 2 hears nothing.
    manager->scene_id_stack.count = index + 1;
    enter_current(manager);
    return true;
}

}  // extern "C"
