// Styles and how an object's property is found: its styles by selector and
// state, inheritance from the parent, then the toolkit's defaults.
#include "lv_internal.h"

namespace {

// Indexed by property number. The leading false fills slot 0, so the property numbers must start
// at 1 and follow the order of LV_STYLE_PROPERTIES.
constexpr bool kInherited[LV_STYLE_PROP_COUNT] = {
    false,
#define LV_INHERIT_(name, PROP, type, kind, inherit) inherit != 0,
    LV_STYLE_PROPERTIES(LV_INHERIT_)
#undef LV_INHERIT_
};

lv_style_value_t num(int32_t v) {
    lv_style_value_t r{};
    r.num = v;
    return r;
}
lv_style_value_t col(uint32_t rgb) {
    lv_style_value_t r{};
    r.color = lv_color_hex(rgb);
    return r;
}

lv_style_value_t default_value(const lv_obj_t* obj, lv_style_prop_t prop) {
    switch(prop) {
        case LV_STYLE_WIDTH:
        case LV_STYLE_HEIGHT: {
            // The class (or the nearest base) says the default size.
            for(const lv_obj_class_t* c = obj ? obj->class_p : nullptr; c; c = c->base_class) {
                int32_t v = prop == LV_STYLE_WIDTH ? c->width_def : c->height_def;
                // A 0 in a class means it has no say, and the search moves on to its base.
                if(v != 0) return num(v);
            }
            return num(LV_SIZE_CONTENT);
        }
        case LV_STYLE_MAX_WIDTH:
        case LV_STYLE_MAX_HEIGHT: return num(LV_COORD_MAX);
        case LV_STYLE_BG_COLOR: return col(0xFFFFFF);
        case LV_STYLE_BG_GRAD_COLOR: return col(0x000000);
        case LV_STYLE_BG_GRAD_STOP: return num(255);
        case LV_STYLE_BG_MAIN_OPA:
        case LV_STYLE_BG_GRAD_OPA:
        case LV_STYLE_BG_IMAGE_OPA:
        case LV_STYLE_BORDER_OPA:
        case LV_STYLE_OUTLINE_OPA:
        case LV_STYLE_TEXT_OPA:
        case LV_STYLE_IMAGE_OPA:
        case LV_STYLE_OPA: return num(LV_OPA_COVER);
        case LV_STYLE_BORDER_SIDE: return num(LV_BORDER_SIDE_FULL);
        case LV_STYLE_TEXT_COLOR: return col(0x000000);
        // There is no built-in font here: a text font that no style sets comes back as null, and
        // callers have to handle that.
        case LV_STYLE_TEXT_FONT: {
            lv_style_value_t r{};
            r.ptr = nullptr;
            return r;
        }
        // A new property whose neutral value is not 0 needs its own case above.
        default: return num(0);
    }
}

// Whether the style with `selector` is for `part` in `state`.
bool selector_matches(lv_style_selector_t selector, lv_part_t part, lv_state_t state) {
    // A selector packs the part into bits 16 to 23 and the state into the low 16.
    lv_part_t style_part = selector & 0xFF0000;
    lv_state_t style_state = selector & 0xFFFF;
    if(style_part != part && style_part != LV_PART_ANY) return false;
    // Every state the style asks for must be active; further active states do not matter. A style
    // for 0x3 fails on an object in 0x1, as 0x2 is left over, while a style for state 0 fits any
    // state.
    return (style_state & ~state) == 0;
}

// The property from obj's own styles; false when none sets it.
bool own_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop, lv_style_value_t* out) {
    // Below any real weight, so that an added style for the default state, which weighs 0, can
    // still win.
    int best_weight = -1;
    // Later styles take precedence over earlier ones; a local style sits
    // before every added one in precedence, and a higher state wins.
    for(int32_t i = (int32_t)obj->style_cnt - 1; i >= 0; i--) {
        const lv_obj_style_t& s = obj->styles[i];
        if(!selector_matches(s.selector, part, obj->state)) continue;
        lv_style_value_t v;
        // A style that matches but does not set the property is passed over, so a weaker one can
        // supply it.
        if(!lv_style_get_prop(s.style, prop, &v)) continue;
        // State counts before locality: an added style for state 0x2 weighs 4 and beats a local
        // one for the default state, which weighs 1. Within the same state the local one wins by
        // 1.
        int weight = (int)(s.selector & 0xFFFF) * 2 + (s.is_local ? 1 : 0);
        // The walk runs from the newest style back, so the strict comparison lets the later one
        // keep a tie.
        if(weight > best_weight) {
            best_weight = weight;
            *out = v;
        }
    }
    return best_weight >= 0;
}

}  // namespace

// Must run before any other call on the style. It forgets the entries without freeing them, so a
// style already in use needs lv_style_reset instead.
void lv_style_init(lv_style_t* style) {
    style->entries = nullptr;
    style->count = 0;
}

void lv_style_reset(lv_style_t* style) {
    lv_free(style->entries);
    lv_style_init(style);
}

// Replaces the value if the property is there already, so a property has at most one entry. This
// does not refresh objects that use the style.
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value) {
    for(uint16_t i = 0; i < style->count; i++) {
        if(style->entries[i].prop == prop) {
            style->entries[i].value = value;
            return;
        }
    }
    // Grows by one entry at a time and may move the array, so pointers into entries do not survive
    // a set.
    style->entries = (lv_style_entry_t*)lv_realloc(style->entries, (style->count + 1) * sizeof(lv_style_entry_t));
    // Stored in 8 bits, so property numbers have to stay below 256.
    style->entries[style->count].prop = (uint8_t)prop;
    style->entries[style->count].value = value;
    style->count++;
}

// On false, value is left as it was.
bool lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value) {
    for(uint16_t i = 0; i < style->count; i++) {
        if(style->entries[i].prop == prop) {
            *value = style->entries[i].value;
            return true;
        }
    }
    return false;
}

bool lv_style_prop_is_inherited(lv_style_prop_t prop) {
    return prop < LV_STYLE_PROP_COUNT && kInherited[prop];
}

// Tries the object's own styles, then, for inherited properties, those of each ancestor in that
// ancestor's own state. prop must be below LV_STYLE_PROP_COUNT, as it indexes the table unchecked.
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    lv_style_value_t v;
    const lv_obj_t* o = obj;
    while(o) {
        if(own_prop(o, part, prop, &v)) return v;
        if(!kInherited[prop]) break;
        o = o->parent;
        part = LV_PART_MAIN;  // a child inherits from its parent's main part
    }
    // The default comes from the object first asked, not from the ancestor where the search ended.
    // A null obj lands here directly.
    return default_value(obj, prop);
}

void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    // Added styles go after the local ones' precedence, in order of adding.
    obj->styles = (lv_obj_style_t*)lv_realloc(obj->styles, (obj->style_cnt + 1) * sizeof(lv_obj_style_t));
    // Only the pointer is stored, so the style must stay alive until it is removed from the
    // object. Adding the same style twice makes two entries.
    obj->styles[obj->style_cnt] = lv_obj_style_t{style, selector, 0};
    obj->style_cnt++;
    lv_obj_refresh_style(obj, selector & 0xFF0000, LV_STYLE_PROP_INV);
}

// A null style stands for any added style, and LV_PART_ANY as selector for any selector. Local
// styles are left in place.
bool lv_obj_remove_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    bool removed = false;
    for(uint32_t i = 0; i < obj->style_cnt;) {
        lv_obj_style_t& s = obj->styles[i];
        bool match = !s.is_local && (style == nullptr || s.style == style) &&
                     (selector == LV_PART_ANY || s.selector == selector);
        if(!match) {
            i++;
            continue;
        }
        // The next entry slides into slot i, so i does not advance; duplicates are all removed in
        // one pass.
        memmove(&obj->styles[i], &obj->styles[i + 1], (obj->style_cnt - i - 1) * sizeof(lv_obj_style_t));
        obj->style_cnt--;
        removed = true;
    }
    if(removed) lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_INV);
    return removed;
}

void lv_obj_remove_style_all(lv_obj_t* obj) {
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        // Local styles were allocated for this object by lv_obj_set_local_style_prop and are freed
        // with it; added ones belong to the caller and are just unlinked.
        if(obj->styles[i].is_local) {
            lv_style_t* local = (lv_style_t*)obj->styles[i].style;
            lv_style_reset(local);
            lv_free(local);
        }
    }
    lv_free(obj->styles);
    obj->styles = nullptr;
    obj->style_cnt = 0;
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_INV);
}

// Keeps one local style per selector and gathers all properties set for that selector in it,
// creating it on first use.
void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector) {
    lv_style_t* local = nullptr;
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(obj->styles[i].is_local && obj->styles[i].selector == selector) {
            local = (lv_style_t*)obj->styles[i].style;
            break;
        }
    }
    if(!local) {
        local = (lv_style_t*)lv_malloc(sizeof(lv_style_t));
        // Fresh memory has no defined content, and lv_style_set_prop reads count and entries.
        lv_style_init(local);
        obj->styles = (lv_obj_style_t*)lv_realloc(obj->styles, (obj->style_cnt + 1) * sizeof(lv_obj_style_t));
        obj->styles[obj->style_cnt] = lv_obj_style_t{local, selector, 1};
        obj->style_cnt++;
    }
    lv_style_set_prop(local, prop, value);
    lv_obj_refresh_style(obj, selector & 0xFF0000, prop);
}

void lv_obj_refresh_style(lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    // Any change may move things and is drawn at the next frame.
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
    // No event goes out while the object is still being built or is being deleted, when handlers
    // could meet it half made.
    if(!obj->being_deleted && obj->initialized) lv_obj_send_event(obj, LV_EVENT_STYLE_CHANGED, nullptr);
}

// The kind column of the property list picks one of these by token pasting. Numbers pass through
// int32_t and are cast back to the property's type on load.
#define LV_STORE_NUM(v) (lv_style_value_t{.num = (int32_t)(v)})
#define LV_STORE_PTR(v) (lv_style_value_t{.ptr = (const void*)(v)})
#define LV_STORE_COLOR(v) (lv_style_value_t{.color = (v)})
#define LV_LOAD_NUM(type, v) ((type)(v).num)
#define LV_LOAD_PTR(type, v) ((type)(v).ptr)
#define LV_LOAD_COLOR(type, v) ((v).color)

// Makes three functions for a property: a setter on a style, a setter on an object's local style
// for a selector, and a getter that goes through the full lookup.
#define LV_STYLE_DEFS_(name, PROP, type, kind, inherit)                                                  \
    void lv_style_set_##name(lv_style_t* style, type value) {                                           \
        lv_style_value_t v{};                                                                            \
        v = LV_STORE_##kind(value);                                                                      \
        lv_style_set_prop(style, LV_STYLE_##PROP, v);                                                    \
    }                                                                                                    \
    void lv_obj_set_style_##name(lv_obj_t* obj, type value, lv_style_selector_t selector) {             \
        lv_style_value_t v{};                                                                            \
        v = LV_STORE_##kind(value);                                                                      \
        lv_obj_set_local_style_prop(obj, LV_STYLE_##PROP, v, selector);                                  \
    }                                                                                                    \
    type lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part) {                                 \
        return LV_LOAD_##kind(type, lv_obj_get_style_prop(obj, part, LV_STYLE_##PROP));                 \
    }
// The same list builds kInherited, so a property added there gets its accessors and its
// inheritance flag together.
LV_STYLE_PROPERTIES(LV_STYLE_DEFS_)
#undef LV_STYLE_DEFS_

void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t v, lv_style_selector_t sel) {
    // Each side is set on its own, so one call refreshes the object, and may send the style event,
    // four times.
    lv_obj_set_style_pad_hor(obj, v, sel);
    lv_obj_set_style_pad_ver(obj, v, sel);
}
void lv_obj_set_style_pad_hor(lv_obj_t* obj, int32_t v, lv_style_selector_t sel) {
    lv_obj_set_style_pad_left(obj, v, sel);
    lv_obj_set_style_pad_right(obj, v, sel);
}
void lv_obj_set_style_pad_ver(lv_obj_t* obj, int32_t v, lv_style_selector_t sel) {
    lv_obj_set_style_pad_top(obj, v, sel);
    lv_obj_set_style_pad_bottom(obj, v, sel);
}
// Row and column gaps are separate properties; setting either one later overrides just that half.
void lv_obj_set_style_pad_gap(lv_obj_t* obj, int32_t v, lv_style_selector_t sel) {
    lv_obj_set_style_pad_row(obj, v, sel);
    lv_obj_set_style_pad_column(obj, v, sel);
}
void lv_obj_set_style_margin_all(lv_obj_t* obj, int32_t v, lv_style_selector_t sel) {
    lv_obj_set_style_margin_hor(obj, v, sel);
    lv_obj_set_style_margin_ver(obj, v, sel);
}
void lv_obj_set_style_margin_hor(lv_obj_t* obj, int32_t v, lv_style_selector_t sel) {
    lv_obj_set_style_margin_left(obj, v, sel);
    lv_obj_set_style_margin_right(obj, v, sel);
}
void lv_obj_set_style_margin_ver(lv_obj_t* obj, int32_t v, lv_style_selector_t sel) {
    lv_obj_set_style_margin_top(obj, v, sel);
    lv_obj_set_style_margin_bottom(obj, v, sel);
}
// Equal to setting width and height in turn, with a refresh after each, so a handler can see the
// new width with the old height.
void lv_obj_set_style_size(lv_obj_t* obj, int32_t w, int32_t h, lv_style_selector_t sel) {
    lv_obj_set_style_width(obj, w, sel);
    lv_obj_set_style_height(obj, h, sel);
}
