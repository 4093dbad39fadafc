// The object tree: creation through classes, deletion, flags, states,
// events and themes.
#include "lv_internal.h"

namespace {

// Adds flags with OR, so bits already set on the object survive. As the root of the class chain it
// runs before any derived constructor, which can still clear what it sets.
void obj_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    obj->flags |= LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_ELASTIC |
                  LV_OBJ_FLAG_SCROLL_MOMENTUM | LV_OBJ_FLAG_SCROLL_ON_FOCUS | LV_OBJ_FLAG_SCROLL_WITH_ARROW |
                  LV_OBJ_FLAG_SNAPPABLE | LV_OBJ_FLAG_PRESS_LOCK;
    // A screen has no parent to pass a scroll on to, so it doesn't get the chain flag.
    if(obj->parent) obj->flags |= LV_OBJ_FLAG_SCROLL_CHAIN;
    obj->scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
}

void obj_draw_main(lv_event_t* e) {
    lv_obj_t* obj = lv_event_get_target_obj(e);
    lv_draw_rect_dsc_t dsc;
    lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
    lv_draw_rect(lv_event_get_layer(e), &dsc, &obj->coords);
}

void obj_event(const lv_obj_class_t*, lv_event_t* e) {
    if(lv_event_get_code(e) == LV_EVENT_DRAW_MAIN) obj_draw_main(e);
}

// Recurses to the root class first, so a derived constructor can rely on its bases being set up.
// Each callback receives the class it belongs to, not the object's final class.
void call_constructors(const lv_obj_class_t* c, lv_obj_t* obj) {
    if(c->base_class) call_constructors(c->base_class, obj);
    if(c->constructor_cb) c->constructor_cb(c, obj);
}

// The parent theme runs first, which lets the child theme add to or override what it set.
void apply_theme(lv_theme_t* th, lv_obj_t* obj) {
    if(th->parent) apply_theme(th->parent, obj);
    if(th->apply_cb) th->apply_cb(th, obj);
}

// Applies the theme once per class, base first. For an inheritable class B built on lv_obj_class,
// the callbacks run with class_p set to lv_obj_class, then again with B. The climb stops at the
// first class that isn't marked inheritable.
void apply_theme_recursion(lv_theme_t* th, lv_obj_t* obj) {
    const lv_obj_class_t* original = obj->class_p;
    if(obj->class_p->base_class && obj->class_p->theme_inheritable == LV_OBJ_CLASS_THEME_INHERITABLE_TRUE) {
        // Themes that test the object's type, for example through lv_obj_check_type, must see the
        // base class during this pass, so class_p is swapped temporarily and restored below.
        obj->class_p = obj->class_p->base_class;
        apply_theme_recursion(th, obj);
    }
    obj->class_p = original;
    apply_theme(th, obj);
}

void child_remove(lv_obj_t* parent, lv_obj_t* child) {
    for(uint32_t i = 0; i < parent->child_cnt; i++) {
        if(parent->children[i] == child) {
            // Closes the gap and keeps sibling order. With 4 children and i = 1, the 2 pointers
            // behind it move down. The array keeps its allocated size.
            memmove(&parent->children[i], &parent->children[i + 1],
                    (parent->child_cnt - i - 1) * sizeof(lv_obj_t*));
            parent->child_cnt--;
            return;
        }
    }
}

void screen_remove(lv_display_t* disp, lv_obj_t* scr) {
    for(uint32_t i = 0; i < disp->screen_cnt; i++) {
        if(disp->screens[i] == scr) {
            memmove(&disp->screens[i], &disp->screens[i + 1], (disp->screen_cnt - i - 1) * sizeof(lv_obj_t*));
            disp->screen_cnt--;
            break;
        }
    }
    // A screen can also be held as the active screen or as a layer. Those pointers are cleared
    // here because the caller frees the object next.
    if(disp->act_scr == scr) disp->act_scr = nullptr;
    if(disp->top_layer == scr) disp->top_layer = nullptr;
    if(disp->sys_layer == scr) disp->sys_layer = nullptr;
    if(disp->bottom_layer == scr) disp->bottom_layer = nullptr;
}

// Tears down a subtree. The object stays linked to its parent or display until the very end, so
// DELETE handlers still find it in the tree with its children, styles and user callbacks intact.
void obj_delete_core(lv_obj_t* obj) {
    // Set before the event goes out, so a handler that calls lv_obj_delete on this object returns
    // at once instead of deleting it twice.
    obj->being_deleted = 1;
    lv_obj_send_event(obj, LV_EVENT_DELETE, nullptr);
    while(obj->child_cnt) obj_delete_core(obj->children[obj->child_cnt - 1]);
    lv_anim_delete_all_of(obj);
    if(obj->group) lv_group_remove_obj(obj);
    // Destructors run from the derived class down to the root, the reverse of call_constructors,
    // so each one still has its base parts available.
    for(const lv_obj_class_t* c = obj->class_p; c; c = c->base_class)
        if(c->destructor_cb) c->destructor_cb(c, obj);
    lv_obj_remove_style_all(obj);
    lv_free(obj->events);
    lv_free(obj->children);
    if(obj->parent) {
        child_remove(obj->parent, obj);
    } else if(obj->display) {
        screen_remove(obj->display, obj);
    }
    lv_free(obj);
}

// Compares addresses and never dereferences obj, so it can be asked about a pointer whose memory
// has been freed.
bool obj_valid_in(const lv_obj_t* root, const lv_obj_t* obj) {
    if(root == obj) return true;
    for(uint32_t i = 0; i < root->child_cnt; i++)
        if(obj_valid_in(root->children[i], obj)) return true;
    return false;
}

}  // namespace

const lv_obj_class_t lv_obj_class = {
    .base_class = nullptr,
    .constructor_cb = obj_constructor,
    .destructor_cb = nullptr,
    .event_cb = obj_event,
    .user_data = nullptr,
    .name = "obj",
    .width_def = 100,
    .height_def = 100,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_obj_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Allocates and links the object but runs no constructor and sends no event; lv_obj_class_init_obj
// must follow. A null parent makes the object a screen of the default display, which must exist.
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    LV_ASSERT_NULL(class_p);
    // A class may declare an instance_size smaller than the base struct, or zero; the allocation
    // never drops below sizeof(lv_obj_t).
    auto* obj = (lv_obj_t*)lv_malloc(class_p->instance_size < sizeof(lv_obj_t) ? sizeof(lv_obj_t)
                                                                              : class_p->instance_size);
    obj->class_p = class_p;
    obj->parent = parent;
    if(parent) {
        parent->children =
            (lv_obj_t**)lv_realloc(parent->children, (parent->child_cnt + 1) * sizeof(lv_obj_t*));
        parent->children[parent->child_cnt++] = obj;
    } else {
        lv_display_t* disp = lv_display_get_default();
        LV_ASSERT_NULL(disp);
        obj->display = disp;
        disp->screens = (lv_obj_t**)lv_realloc(disp->screens, (disp->screen_cnt + 1) * sizeof(lv_obj_t*));
        disp->screens[disp->screen_cnt++] = obj;
        // Corner coordinates are inclusive, so a 320 by 240 display gives 0,0 to 319,239.
        obj->coords = {0, 0, disp->hor_res - 1, disp->ver_res - 1};
    }
    return obj;
}

// Second half of creation. The theme is applied before the constructors, so they run with themed
// styles in place, and the parent hears about the child once it is marked initialized.
void lv_obj_class_init_obj(lv_obj_t* obj) {
    lv_obj_mark_layout_as_dirty(obj);
    lv_theme_apply(obj);
    call_constructors(obj->class_p, obj);
    obj->initialized = 1;
    lv_obj_refresh_self_size(obj);
    lv_obj_t* parent = obj->parent;
    if(parent) {
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
        lv_obj_send_event(parent, LV_EVENT_CHILD_CREATED, obj);
    }
    lv_display_obj_created(lv_obj_get_display(obj), obj);
    lv_obj_invalidate(obj);
}

lv_obj_t* lv_obj_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_obj_delete(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    if(obj->being_deleted) return;
    // Parent and display are read now because obj is freed by obj_delete_core and can't be asked
    // afterwards.
    lv_obj_t* parent = obj->parent;
    lv_display_t* disp = lv_obj_get_display(obj);
    lv_obj_invalidate(obj);
    obj_delete_core(obj);
    if(parent) {
        lv_obj_mark_layout_as_dirty(parent);
        // The parameter is null, unlike on creation, since the child no longer exists.
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, nullptr);
        lv_obj_send_event(parent, LV_EVENT_CHILD_DELETED, nullptr);
    }
    if(disp) lv_display_mark_dirty(disp);
}

void lv_obj_clean(lv_obj_t* obj) {
    while(obj->child_cnt) lv_obj_delete(obj->children[obj->child_cnt - 1]);
}

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj) {
    return obj ? obj->parent : nullptr;
}

lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj) {
    const lv_obj_t* o = obj;
    while(o && o->parent) o = o->parent;
    return (lv_obj_t*)o;
}

// The display is stored on the screen at creation, so it is looked up through the root of the
// tree.
lv_display_t* lv_obj_get_display(const lv_obj_t* obj) {
    const lv_obj_t* scr = lv_obj_get_screen(obj);
    return scr ? scr->display : nullptr;
}

uint32_t lv_obj_get_child_count(const lv_obj_t* obj) {
    return obj ? obj->child_cnt : 0;
}

lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t id) {
    if(!obj) return nullptr;
    // Negative ids count from the end: with 3 children, -1 gives 2, while -4 gives -1 and returns
    // null. The 64-bit sum keeps the unsigned count from wrapping.
    int64_t i = id < 0 ? (int64_t)obj->child_cnt + id : id;
    if(i < 0 || i >= (int64_t)obj->child_cnt) return nullptr;
    return obj->children[i];
}

// A screen reports 0; -1 means the parent's list doesn't hold the object.
int32_t lv_obj_get_index(const lv_obj_t* obj) {
    if(!obj->parent) return 0;
    for(uint32_t i = 0; i < obj->parent->child_cnt; i++)
        if(obj->parent->children[i] == obj) return (int32_t)i;
    return -1;
}

// Reorders obj among its siblings and does nothing for a screen. Out-of-range indexes are clamped:
// with 4 children, -1 becomes 3, -9 becomes 0 and 7 becomes 3.
void lv_obj_move_to_index(lv_obj_t* obj, int32_t index) {
    lv_obj_t* parent = obj->parent;
    if(!parent) return;
    if(index < 0) index += (int32_t)parent->child_cnt;
    if(index < 0) index = 0;
    if(index >= (int32_t)parent->child_cnt) index = (int32_t)parent->child_cnt - 1;
    // Removal lowers child_cnt by one and frees a slot, so no reallocation is needed. Moving to
    // index 1 among 4 children leaves 3, and 3 - 1 = 2 pointers shift up to make room.
    child_remove(parent, obj);
    memmove(&parent->children[index + 1], &parent->children[index],
            (parent->child_cnt - index) * sizeof(lv_obj_t*));
    parent->children[index] = obj;
    parent->child_cnt++;
    lv_obj_mark_layout_as_dirty(parent);
    lv_obj_invalidate(parent);
}

void lv_obj_move_foreground(lv_obj_t* obj) {
    lv_obj_move_to_index(obj, -1);
}

void lv_obj_move_background(lv_obj_t* obj) {
    lv_obj_move_to_index(obj, 0);
}

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj) {
    return obj->class_p;
}

// Matches the exact class only; use lv_obj_has_class to accept derived classes too.
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    return obj && obj->class_p == class_p;
}

bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    for(const lv_obj_class_t* c = obj ? obj->class_p : nullptr; c; c = c->base_class)
        if(c == class_p) return true;
    return false;
}

// Searches every screen of every display, so the cost grows with the total number of objects.
bool lv_obj_is_valid(const lv_obj_t* obj) {
    for(lv_display_t* d = lv_global.displays; d; d = d->next)
        for(uint32_t i = 0; i < d->screen_cnt; i++)
            if(obj_valid_in(d->screens[i], obj)) return true;
    return false;
}

void lv_obj_set_user_data(lv_obj_t* obj, void* user_data) {
    obj->user_data = user_data;
}

void* lv_obj_get_user_data(lv_obj_t* obj) {
    return obj->user_data;
}

// --- flags and states -------------------------------------------------------------

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    uint32_t before = obj->flags;
    obj->flags |= f;
    // Layout and redraw are triggered only when a bit really changed, so setting a flag again is
    // cheap.
    if(before != obj->flags) {
        lv_obj_mark_layout_as_dirty(obj);
        if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
        lv_obj_invalidate(obj);
    }
}

void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    uint32_t before = obj->flags;
    obj->flags &= ~(uint32_t)f;
    if(before != obj->flags) {
        lv_obj_mark_layout_as_dirty(obj);
        if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
        lv_obj_invalidate(obj);
    }
}

void lv_obj_update_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v) {
    if(v)
        lv_obj_add_flag(obj, f);
    else
        lv_obj_remove_flag(obj, f);
}

// Requires all bits of f to be set, whereas lv_obj_has_flag_any and lv_obj_has_state accept a
// single matching bit.
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f) {
    return (obj->flags & f) == (uint32_t)f;
}

bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f) {
    return (obj->flags & f) != 0;
}

void lv_obj_set_state(lv_obj_t* obj, lv_state_t state, bool v) {
    lv_state_t next = v ? (obj->state | state) : (obj->state & ~state);
    // Styles can depend on state, so a change refreshes them all; an unchanged state skips that
    // work.
    if(next == obj->state) return;
    obj->state = next;
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_INV);
}

void lv_obj_add_state(lv_obj_t* obj, lv_state_t state) {
    lv_obj_set_state(obj, state, true);
}

void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state) {
    lv_obj_set_state(obj, state, false);
}

lv_state_t lv_obj_get_state(const lv_obj_t* obj) {
    return obj->state;
}

bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state) {
    return (obj->state & state) != 0;
}

// --- events -----------------------------------------------------------------------

void lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t cb, lv_event_code_t filter, void* user_data) {
    LV_ASSERT_NULL(obj);
    obj->events = (lv_event_dsc_t*)lv_realloc(obj->events, (obj->event_cnt + 1) * sizeof(lv_event_dsc_t));
    obj->events[obj->event_cnt++] = lv_event_dsc_t{cb, user_data, (uint32_t)filter};
}

namespace {
// Shifts later callbacks down to keep their order. Always returns true so callers can return its
// result directly.
bool remove_event_at(lv_obj_t* obj, uint32_t i) {
    memmove(&obj->events[i], &obj->events[i + 1], (obj->event_cnt - i - 1) * sizeof(lv_event_dsc_t));
    obj->event_cnt--;
    return true;
}
}  // namespace

// Removes the first match only; a callback added twice needs two calls.
bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t cb) {
    for(uint32_t i = 0; i < obj->event_cnt; i++)
        if(obj->events[i].cb == cb) return remove_event_at(obj, i);
    return false;
}

// A null cb matches any callback, but user_data must be equal, null included.
bool lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t cb, void* user_data) {
    for(uint32_t i = 0; i < obj->event_cnt; i++)
        if((cb == nullptr || obj->events[i].cb == cb) && obj->events[i].user_data == user_data)
            return remove_event_at(obj, i);
    return false;
}

// Lets a class handler pass an event up: given its own class, the search starts at the base, and
// classes without a handler are skipped. A null class_p starts at the object's own class.
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e) {
    auto* obj = (lv_obj_t*)e->current_target;
    const lv_obj_class_t* base = class_p ? class_p->base_class : obj->class_p;
    while(base && base->event_cb == nullptr) base = base->base_class;
    if(!base) return LV_RESULT_OK;
    base->event_cb(base, e);
    return e->deleted ? LV_RESULT_INVALID : LV_RESULT_OK;
}

namespace {
// The user callbacks of obj for e, in the order they were added; a callback
// that deletes obj or removes callbacks ends the walk safely.
lv_result_t run_user_callbacks(lv_obj_t* obj, lv_event_t* e, bool preprocess) {
    for(uint32_t i = 0; i < obj->event_cnt && !e->stop_processing; i++) {
        // Copied because the callback may add or remove entries, which can move or shift the
        // array.
        lv_event_dsc_t dsc = obj->events[i];
        bool pre = (dsc.filter & LV_EVENT_PREPROCESS) != 0;
        uint32_t code = dsc.filter & ~(uint32_t)LV_EVENT_PREPROCESS;
        // The filter holds an event code plus an optional preprocess bit. Each entry therefore
        // runs in just one of the two passes, and LV_EVENT_ALL matches every code.
        if(pre != preprocess || (code != LV_EVENT_ALL && code != (uint32_t)e->code)) continue;
        e->user_data = dsc.user_data;
        bool was_deleting = obj->being_deleted;
        dsc.cb(e);
        if(!was_deleting && !lv_obj_is_valid(obj)) {
            e->deleted = 1;
            return LV_RESULT_INVALID;
        }
        // At i = 0 the unsigned decrement wraps, and the loop's increment brings it back to 0, so
        // the entry that moved into this slot runs next.
        if(i < obj->event_cnt && obj->events[i].cb != dsc.cb) i--;  // it removed itself
    }
    return LV_RESULT_OK;
}
}  // namespace

// Delivers in three steps: preprocess callbacks, the class handler, then the remaining callbacks.
// LV_RESULT_INVALID tells the caller an object was deleted on the way, so it must not touch it
// again.
lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t code, void* param) {
    if(!obj) return LV_RESULT_OK;
    lv_event_t e{};
    e.current_target = obj;
    e.original_target = obj;
    e.code = code;
    e.param = param;
    // Saved up front because obj may be gone later. If deletion was already under way, the
    // validity check after the class handler is skipped.
    bool deleting = obj->being_deleted;
    if(run_user_callbacks(obj, &e, true) != LV_RESULT_OK) return LV_RESULT_INVALID;
    if(!e.stop_processing) {
        e.user_data = nullptr;
        // Calls just the nearest class handler; it reaches its ancestors through
        // lv_obj_event_base.
        const lv_obj_class_t* c = obj->class_p;
        while(c && !c->event_cb) c = c->base_class;
        if(c) c->event_cb(c, &e);
        if(!deleting && !lv_obj_is_valid(obj)) return LV_RESULT_INVALID;
    }
    if(!e.stop_processing && run_user_callbacks(obj, &e, false) != LV_RESULT_OK) return LV_RESULT_INVALID;
    // Delete events and codes from LV_EVENT_DRAW_MAIN_BEGIN upwards stay with their object. Others
    // climb if the bubble flag is set, and the parent's result is then returned.
    if(!e.stop_bubbling && !deleting && obj->parent && lv_obj_has_flag(obj, LV_OBJ_FLAG_EVENT_BUBBLE) &&
       code != LV_EVENT_DELETE && code < LV_EVENT_DRAW_MAIN_BEGIN) {
        return lv_obj_send_event(obj->parent, code, param);
    }
    return LV_RESULT_OK;
}

lv_event_code_t lv_event_get_code(lv_event_t* e) {
    return (lv_event_code_t)(e->code & ~LV_EVENT_PREPROCESS);
}
void* lv_event_get_target(lv_event_t* e) {
    return e->original_target;
}
void* lv_event_get_current_target(lv_event_t* e) {
    return e->current_target;
}
lv_obj_t* lv_event_get_target_obj(lv_event_t* e) {
    return (lv_obj_t*)e->original_target;
}
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e) {
    return (lv_obj_t*)e->current_target;
}
void* lv_event_get_user_data(lv_event_t* e) {
    return e->user_data;
}
void* lv_event_get_param(lv_event_t* e) {
    return e->param;
}
// Reinterprets the event parameter, so it is meaningful only for events sent with a layer, such as
// the main draw event.
lv_layer_t* lv_event_get_layer(lv_event_t* e) {
    return (lv_layer_t*)e->param;
}
lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e) {
    return lv_event_get_code(e) == LV_EVENT_SCROLL_BEGIN ? (lv_anim_t*)e->param : nullptr;
}
void lv_event_stop_bubbling(lv_event_t* e) {
    e->stop_bubbling = 1;
}
// Skips the remaining callbacks, and the class handler if it hasn't run yet. Bubbling to the
// parent is controlled separately by lv_event_stop_bubbling.
void lv_event_stop_processing(lv_event_t* e) {
    e->stop_processing = 1;
}

// --- themes -----------------------------------------------------------------------

lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj) {
    lv_display_t* disp = obj ? lv_obj_get_display(obj) : lv_display_get_default();
    return disp ? disp->theme : nullptr;
}

// Runs the callbacks without removing existing styles first; with no display or theme it does
// nothing.
void lv_theme_apply(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    if(!th) return;
    apply_theme_recursion(th, obj);
}

// The parent chain must not loop, because apply_theme follows it recursively until it reaches
// null.
void lv_theme_set_parent(lv_theme_t* th, lv_theme_t* parent) {
    th->parent = parent;
}

// Just stores the callback; objects that already exist aren't themed again.
void lv_theme_set_apply_cb(lv_theme_t* th, lv_theme_apply_cb_t apply_cb) {
    th->apply_cb = apply_cb;
}

// Returns null when there is no theme, so callers need a fallback; the other two font getters do
// the same.
const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_small : nullptr;
}
const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_normal : nullptr;
}
const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_large : nullptr;
}
