// Focus groups.
#include "lv_internal.h"

namespace {

// Moves the focus to an index, or to none with -1. The old object loses its states and gets its
// event before the new one is touched, and focused is already updated by then, so handlers see the
// new focus.
void set_focus(lv_group_t* g, int32_t index) {
    if(index == g->focused) return;
    lv_obj_t* old = g->focused >= 0 ? g->objs[g->focused] : nullptr;
    g->focused = index;
    if(old) {
        lv_obj_remove_state(old, LV_STATE_FOCUSED | LV_STATE_EDITED);
        lv_obj_send_event(old, LV_EVENT_DEFOCUSED, g);
    }
    if(index < 0) return;
    lv_obj_t* obj = g->objs[index];
    lv_obj_add_state(obj, LV_STATE_FOCUSED);
    if(g->editing) lv_obj_add_state(obj, LV_STATE_EDITED);
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS)) lv_obj_scroll_to_view(obj, LV_ANIM_OFF);
    lv_obj_send_event(obj, LV_EVENT_FOCUSED, g);
}

void step(lv_group_t* g, int32_t dir) {
    if(!g->obj_cnt) return;
    int32_t n = (int32_t)g->obj_cnt;
    // With nothing focused, going forward starts at the first object and going back at the last.
    int32_t next = g->focused < 0 ? (dir > 0 ? 0 : n - 1) : g->focused + dir;
    // Hidden objects are skipped; without wrap the ends hold.
    for(int32_t tries = 0; tries < n; tries++) {
        if(next < 0 || next >= n) {
            // Without wrap the focus stays where it is. With it, for 4 objects, -1 becomes 3 and 4
            // becomes 0. At most n tries are made, so a group of hidden objects ends the search
            // unchanged.
            if(!g->wrap) return;
            next = (next + n) % n;
        }
        if(!lv_obj_has_flag(g->objs[next], LV_OBJ_FLAG_HIDDEN)) {
            set_focus(g, next);
            return;
        }
        next += dir;
    }
}

}  // namespace

lv_group_t* lv_group_create(void) {
    auto* g = (lv_group_t*)lv_malloc(sizeof(lv_group_t));
    g->focused = -1;
    g->wrap = 1;
    return g;
}

void lv_group_delete(lv_group_t* group) {
    // The objects outlive the group, so their pointers to it are cleared.
    for(uint32_t i = 0; i < group->obj_cnt; i++) group->objs[i]->group = nullptr;
    lv_free(group->objs);
    lv_free(group);
}

// An object belongs to one group at most and leaves its old one first.
void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj) {
    if(obj->group == group) return;
    if(obj->group) lv_group_remove_obj(obj);
    group->objs = (lv_obj_t**)lv_realloc(group->objs, (group->obj_cnt + 1) * sizeof(lv_obj_t*));
    group->objs[group->obj_cnt++] = obj;
    obj->group = group;
    // The first object added takes the focus.
    if(group->focused < 0) set_focus(group, (int32_t)group->obj_cnt - 1);
}

void lv_group_remove_obj(lv_obj_t* obj) {
    lv_group_t* g = obj->group;
    if(!g) return;
    for(uint32_t i = 0; i < g->obj_cnt; i++) {
        if(g->objs[i] != obj) continue;
        bool was_focused = g->focused == (int32_t)i;
        memmove(&g->objs[i], &g->objs[i + 1], (g->obj_cnt - i - 1) * sizeof(lv_obj_t*));
        g->obj_cnt--;
        // Keeps the focus on the same object after the shift: with 3 focused, removing 1 makes it
        // 2.
        if(g->focused > (int32_t)i) g->focused--;
        if(was_focused) {
            // Must precede set_focus, which would otherwise ignore an unchanged index or treat the
            // wrong object as the old one.
            g->focused = -1;
            if(!obj->being_deleted) lv_obj_remove_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED);
            // The follower has moved into slot i; if the last object was removed, the new last one
            // takes over.
            if(g->obj_cnt) set_focus(g, (int32_t)(i < g->obj_cnt ? i : g->obj_cnt - 1));
        }
        break;
    }
    obj->group = nullptr;
}

void lv_group_focus_obj(lv_obj_t* obj) {
    lv_group_t* g = obj ? obj->group : nullptr;
    if(!g) return;
    for(uint32_t i = 0; i < g->obj_cnt; i++)
        if(g->objs[i] == obj) set_focus(g, (int32_t)i);
}

void lv_group_focus_next(lv_group_t* group) {
    step(group, 1);
}
void lv_group_focus_prev(lv_group_t* group) {
    step(group, -1);
}
lv_obj_t* lv_group_get_focused(const lv_group_t* group) {
    return group && group->focused >= 0 ? group->objs[group->focused] : nullptr;
}
void lv_group_set_wrap(lv_group_t* group, bool en) {
    group->wrap = en;
}
bool lv_group_get_wrap(const lv_group_t* group) {
    return group->wrap;
}
void lv_group_set_editing(lv_group_t* group, bool edit) {
    // The mode belongs to the group, so set_focus also passes the edited state to objects focused
    // later.
    group->editing = edit;
    lv_obj_t* f = lv_group_get_focused(group);
    if(f) lv_obj_set_state(f, LV_STATE_EDITED, edit);
}
uint32_t lv_group_get_obj_count(const lv_group_t* group) {
    return group->obj_cnt;
}
lv_group_t* lv_obj_get_group(const lv_obj_t* obj) {
    return obj->group;
}
