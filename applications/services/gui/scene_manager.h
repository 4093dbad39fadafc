// The scene manager: a stack of scene ids, one screenful of an application
// each, with enter, exit and event handlers called as the top of the stack
// changes, and one data block per scene for the scene's own state. Every
// transition runs exit of the old top, then changes the stack, then enter
// of the new top; handlers get the manager's context, never the manager.
// It has no lock: its owner calls it from one thread at a time, and
// handlers that touch views take the GUI lock themselves.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SCENE_MANAGER_NO_SCENE 0xFFFFFFFFU

typedef enum {
    SceneManagerEventTypeCustom = 0,
    SceneManagerEventTypeBack = 1,
    SceneManagerEventTypeTick = 2,
} SceneManagerEventType;

typedef struct {
    SceneManagerEventType type;
    uint32_t event;  // the application's id, for Custom
} SceneManagerEvent;

// A scene's own state, zero-filled at alloc and kept across exit and
// re-entry until the manager is freed.
typedef void SceneData;

typedef struct {
    void (*enter_callback)(void* context);
    void (*exit_callback)(void* context);
    bool (*event_callback)(const SceneManagerEvent* event, void* context);  // true: consumed
    size_t data_size;  // bytes of the scene's data block; 0: none
} Scene;

// Scene descriptors indexed by scene id: a `const SceneArray*` points at
// the first of `scene_count` of them.
typedef const Scene* SceneArray;

typedef struct SceneManager SceneManager;

// Calls no handler; the stack starts empty.
SceneManager* scene_manager_alloc(const SceneArray* scenes, uint32_t scene_count, void* context);
// Exits the current scene, if any, then frees every data block.
void scene_manager_free(SceneManager* manager);

// SCENE_MANAGER_NO_SCENE (and a null scene) while the stack is empty.
uint32_t scene_manager_get_current_scene_id(const SceneManager* manager);
const Scene* scene_manager_get_current_scene(const SceneManager* manager);
// Only for the current scene's own id; null for a scene without data.
SceneData* scene_manager_get_scene_data(const SceneManager* manager, uint32_t scene_id);

// The current scene's answer, or false with no current scene.
bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t custom_event);
// Offered to the current scene; unconsumed, goes back to the previous one.
bool scene_manager_handle_back_event(SceneManager* manager);
void scene_manager_handle_tick_event(SceneManager* manager);

// Pushes the ids in order and enters only the last; the ones below it wait
// on the stack without being entered.
void scene_manager_next_scenes(SceneManager* manager, const uint32_t* scene_ids, size_t scene_ids_count);
void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id);
// False (and nothing called) on an empty stack. Replacing a scene with
// itself exits and re-enters it.
bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id);
// Leaves the current scene for the one below; false, and nothing called,
// when there is none below.
bool scene_manager_previous_scene(SceneManager* manager);
// Whether `scene_id` is on the stack below the current scene.
bool scene_manager_has_previous_scene(const SceneManager* manager, uint32_t scene_id);
// Drops the stack back to the nearest entry of `scene_id` below the current
// scene and enters it; false, and nothing called, when there is none.
bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id);

#ifdef __cplusplus
}
#endif
