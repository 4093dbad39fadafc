// Sizes, alignment, the flex layout and scrolling: one pass per screen
// decides every object's coordinates, parents before children.
#include "lv_internal.h"

namespace {

// Turns size, alignment and flex styles into absolute pixel coordinates for a tree of objects.
// Measuring runs upwards, from children to a parent that fits its content; placing runs downwards,
// since a child needs its parent's final content box. Setters only change styles, and a pass
// starts when the display's layout_dirty flag is set, or at once through lv_obj_update_layout.
// Getters read the coordinates of the last pass. The scroll offset is subtracted while placing, so
// scrolling is a change of offset followed by a new pass.
constexpr int32_t kUnbounded = LV_COORD_MAX;

bool in_layout(const lv_obj_t* child) {
    return !lv_obj_has_flag_any(child, (lv_obj_flag_t)(LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT |
                                                        LV_OBJ_FLAG_FLOATING));
}

// Unlike in_layout this includes children with IGNORE_LAYOUT: they take no part in a flex flow,
// yet still widen a plain parent and extend its scroll range.
bool counts_for_content(const lv_obj_t* child) {
    return !lv_obj_has_flag_any(child, (lv_obj_flag_t)(LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING));
}

int32_t border_w(const lv_obj_t* obj) {
    return lv_obj_get_style_border_width(obj, LV_PART_MAIN);
}
int32_t pad_hor(const lv_obj_t* obj) {
    return lv_obj_get_style_pad_left(obj, LV_PART_MAIN) + lv_obj_get_style_pad_right(obj, LV_PART_MAIN) +
           2 * border_w(obj);
}
int32_t pad_ver(const lv_obj_t* obj) {
    return lv_obj_get_style_pad_top(obj, LV_PART_MAIN) + lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN) +
           2 * border_w(obj);
}

bool is_flex(const lv_obj_t* obj) {
    return lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX;
}
bool flex_column(const lv_obj_t* obj) {
    return (lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) & _LV_FLEX_COLUMN) != 0;
}

// A coordinate that may be a percentage of `base`.
int32_t resolve(int32_t v, int32_t base) {
    // A share of an unbounded size has no meaning and becomes 0. The product is formed in 64 bits
    // so it cannot overflow, and the division cuts off: 50% of 301 is 150.
    if(LV_COORD_IS_PCT(v)) return base == kUnbounded ? 0 : (int32_t)((int64_t)base * LV_COORD_GET_PCT(v) / 100);
    return v;
}

// The minimum is applied last and so wins over a smaller maximum: 60 with a maximum of 50 and a
// minimum of 80 becomes 80. A negative result is raised to 0.
int32_t clamp_size(const lv_obj_t* obj, bool width, int32_t v, int32_t base) {
    int32_t mn = resolve(width ? lv_obj_get_style_min_width(obj, LV_PART_MAIN)
                               : lv_obj_get_style_min_height(obj, LV_PART_MAIN), base);
    int32_t mx = resolve(width ? lv_obj_get_style_max_width(obj, LV_PART_MAIN)
                               : lv_obj_get_style_max_height(obj, LV_PART_MAIN), base);
    if(v > mx) v = mx;
    if(v < mn) v = mn;
    return v < 0 ? 0 : v;
}

void self_size(const lv_obj_t* obj, int32_t avail_w, lv_point_t* out) {
    lv_point_t p{avail_w, 0};
    lv_obj_send_event((lv_obj_t*)obj, LV_EVENT_GET_SELF_SIZE, &p);
    // The event offers avail_w in p.x and a widget overwrites it. If the unbounded value comes
    // back unchanged, nothing answered and the object has no width of its own.
    if(p.x == avail_w && avail_w == kUnbounded) p.x = 0;
    *out = p;
}

int32_t measure_w(const lv_obj_t* obj);
int32_t measure_h(const lv_obj_t* obj, int32_t w);

// A child's width for measuring its parent; percentages of a parent that
// sizes to its content count as nothing.
int32_t child_w_for_content(const lv_obj_t* child) {
    int32_t v = lv_obj_get_style_width(child, LV_PART_MAIN);
    if(LV_COORD_IS_PCT(v)) return 0;
    if(v == LV_SIZE_CONTENT) return clamp_size(child, true, measure_w(child), kUnbounded);
    return clamp_size(child, true, v, kUnbounded);
}

// The width of a child when the parent's content width is known, so percentages count in full.
// Limits given as percentages use the same base.
int32_t child_w(const lv_obj_t* child, int32_t content_w) {
    int32_t v = lv_obj_get_style_width(child, LV_PART_MAIN);
    if(v == LV_SIZE_CONTENT) return clamp_size(child, true, measure_w(child), content_w);
    return clamp_size(child, true, resolve(v, content_w), content_w);
}

// Needs the child's width first, because text wrapped at another width has another height. A
// percentage of a height still being measured gives 0 before any limit is applied.
int32_t child_h(const lv_obj_t* child, int32_t w, int32_t content_h) {
    int32_t v = lv_obj_get_style_height(child, LV_PART_MAIN);
    if(v == LV_SIZE_CONTENT) return clamp_size(child, false, measure_h(child, w), content_h);
    if(LV_COORD_IS_PCT(v) && content_h == kUnbounded) return 0;
    return clamp_size(child, false, resolve(v, content_h), content_h);
}

int32_t margins_main(const lv_obj_t* c, bool column) {
    return column ? lv_obj_get_style_margin_top(c, 0) + lv_obj_get_style_margin_bottom(c, 0)
                  : lv_obj_get_style_margin_left(c, 0) + lv_obj_get_style_margin_right(c, 0);
}
int32_t margins_cross(const lv_obj_t* c, bool column) {
    return margins_main(c, !column);
}

// The outer width that fits the content: the larger of the object's own need and that of its
// children, plus padding and borders. It calls itself through child_w_for_content, down the tree
// as long as children fit their content too.
int32_t measure_w(const lv_obj_t* obj) {
    lv_point_t self;
    self_size(obj, kUnbounded, &self);
    int32_t content = self.x;
    if(is_flex(obj)) {
        bool column = flex_column(obj);
        int32_t gap = lv_obj_get_style_pad_column(obj, 0);
        int32_t sum = 0, mx = 0, n = 0;
        for(uint32_t i = 0; i < obj->child_cnt; i++) {
            const lv_obj_t* c = obj->children[i];
            if(!in_layout(c)) continue;
            int32_t w = child_w_for_content(c) + margins_main(c, false);
            sum += w;
            if(w > mx) mx = w;
            n++;
        }
        // Side by side the widths and gaps add up; in a column the widest child decides. Children
        // of 30, 40 and 50 with a gap of 5 need 130 in a row but 50 in a column.
        int32_t flex = column ? mx : sum + (n > 1 ? gap * (n - 1) : 0);
        if(flex > content) content = flex;
    } else {
        for(uint32_t i = 0; i < obj->child_cnt; i++) {
            const lv_obj_t* c = obj->children[i];
            if(!counts_for_content(c)) continue;
            lv_align_t align = lv_obj_get_style_align(c, 0);
            // Only an x offset from the left edge makes the parent wider. For centred or right
            // aligned children the offset is left out, as their position depends on the very width
            // being measured.
            int32_t x = (align == LV_ALIGN_DEFAULT || align == LV_ALIGN_TOP_LEFT || align == LV_ALIGN_LEFT_MID ||
                         align == LV_ALIGN_BOTTOM_LEFT)
                            ? resolve(lv_obj_get_style_x(c, 0), 0)
                            : 0;
            int32_t right = x + child_w_for_content(c);
            if(right > content) content = right;
        }
    }
    return content + pad_hor(obj);
}

// Takes the outer width, already decided, and subtracts padding and borders so that text wraps at
// the width it will really have.
int32_t measure_h(const lv_obj_t* obj, int32_t w) {
    int32_t content_w = w - pad_hor(obj);
    lv_point_t self;
    self_size(obj, content_w < 0 ? 0 : content_w, &self);
    int32_t content = self.y;
    if(is_flex(obj)) {
        bool column = flex_column(obj);
        int32_t gap = lv_obj_get_style_pad_row(obj, 0);
        int32_t sum = 0, mx = 0, n = 0;
        for(uint32_t i = 0; i < obj->child_cnt; i++) {
            const lv_obj_t* c = obj->children[i];
            if(!in_layout(c)) continue;
            int32_t v = lv_obj_get_style_height(c, 0);
            int32_t cw = child_w(c, content_w);
            // Children are measured against an unbounded height, since this parent's height is
            // what is being worked out; percentage heights add only their margins.
            int32_t h = LV_COORD_IS_PCT(v) ? 0 : child_h(c, cw, kUnbounded);
            h += margins_main(c, true);
            sum += h;
            if(h > mx) mx = h;
            n++;
        }
        int32_t flex = column ? sum + (n > 1 ? gap * (n - 1) : 0) : mx;
        if(flex > content) content = flex;
    } else {
        for(uint32_t i = 0; i < obj->child_cnt; i++) {
            const lv_obj_t* c = obj->children[i];
            if(!counts_for_content(c)) continue;
            int32_t v = lv_obj_get_style_height(c, 0);
            // A height taken from the parent cannot help to decide the parent's height.
            if(LV_COORD_IS_PCT(v)) continue;
            lv_align_t align = lv_obj_get_style_align(c, 0);
            int32_t y = (align == LV_ALIGN_DEFAULT || align == LV_ALIGN_TOP_LEFT || align == LV_ALIGN_TOP_MID ||
                         align == LV_ALIGN_TOP_RIGHT)
                            ? resolve(lv_obj_get_style_y(c, 0), 0)
                            : 0;
            int32_t bottom = y + child_h(c, child_w(c, content_w), kUnbounded);
            if(bottom > content) content = bottom;
        }
    }
    return content + pad_ver(obj);
}

void set_coords(lv_obj_t* obj, int32_t x, int32_t y, int32_t w, int32_t h) {
    // Areas include their last pixel: x 10 with width 50 ends at 59. Without the - 1 each object
    // would be a pixel too large.
    lv_area_t next{x, y, x + w - 1, y + h - 1};
    bool size_changed = lv_area_get_width(&obj->coords) != w || lv_area_get_height(&obj->coords) != h;
    bool moved = memcmp(&next, &obj->coords, sizeof(next)) != 0;
    lv_area_t old = obj->coords;
    obj->coords = next;
    if(moved) lv_obj_invalidate(obj);
    // Sent after the new coordinates are stored, because handlers such as the label's measure the
    // content box at once. The children have not been placed for the new size yet.
    if(size_changed) lv_obj_send_event(obj, LV_EVENT_SIZE_CHANGED, &old);  // the parameter: the old coordinates
}

struct Content {
    int32_t x1, y1, w, h;
};

// The box inside border and padding. An object from 0 to 99 with padding 10 and border 2 has its
// content at 12 with width 100 - 24 = 76. Padding larger than the object gives size 0, not a
// negative one.
Content content_of(const lv_obj_t* obj) {
    int32_t bw = border_w(obj);
    Content c;
    c.x1 = obj->coords.x1 + lv_obj_get_style_pad_left(obj, 0) + bw;
    c.y1 = obj->coords.y1 + lv_obj_get_style_pad_top(obj, 0) + bw;
    c.w = lv_area_get_width(&obj->coords) - pad_hor(obj);
    c.h = lv_area_get_height(&obj->coords) - pad_ver(obj);
    if(c.w < 0) c.w = 0;
    if(c.h < 0) c.h = 0;
    return c;
}

// Where an aligned child goes inside its parent's content box.
void align_in(const Content& pc, lv_align_t align, int32_t w, int32_t h, int32_t* x, int32_t* y) {
    // A child larger than the box gets a negative remainder, so a centred one sticks out on both
    // sides and a right aligned one on the left.
    int32_t left = pc.x1, cx = pc.x1 + (pc.w - w) / 2, right = pc.x1 + pc.w - w;
    int32_t top = pc.y1, cy = pc.y1 + (pc.h - h) / 2, bottom = pc.y1 + pc.h - h;
    switch(align) {
        case LV_ALIGN_TOP_MID: *x = cx, *y = top; break;
        case LV_ALIGN_TOP_RIGHT: *x = right, *y = top; break;
        case LV_ALIGN_BOTTOM_LEFT: *x = left, *y = bottom; break;
        case LV_ALIGN_BOTTOM_MID: *x = cx, *y = bottom; break;
        case LV_ALIGN_BOTTOM_RIGHT: *x = right, *y = bottom; break;
        case LV_ALIGN_LEFT_MID: *x = left, *y = cy; break;
        case LV_ALIGN_RIGHT_MID: *x = right, *y = cy; break;
        case LV_ALIGN_CENTER: *x = cx, *y = cy; break;
        default: *x = left, *y = top; break;
    }
}

struct Item {
    lv_obj_t* obj;
    int32_t w, h;  // border box
    int32_t x, y;  // absolute, decided by the flex pass
};

// Returns where the first item starts and how much is added to each gap. With 60 pixels free and 3
// items, evenly starts at 15 and adds 15, around starts at 10 and adds 20, and between starts at 0
// and adds 30.
int32_t place_start(lv_flex_align_t place, int32_t free_space, int32_t n, int32_t* extra_gap) {
    *extra_gap = 0;
    // Protects the divisions by n below.
    if(n <= 0) return 0;
    switch(place) {
        case LV_FLEX_ALIGN_END: return free_space;
        case LV_FLEX_ALIGN_CENTER: return free_space / 2;
        case LV_FLEX_ALIGN_SPACE_EVENLY:
            *extra_gap = free_space / (n + 1);
            return *extra_gap;
        case LV_FLEX_ALIGN_SPACE_AROUND:
            *extra_gap = free_space / n;
            return *extra_gap / 2;
        case LV_FLEX_ALIGN_SPACE_BETWEEN:
            // A single item has no gap to widen and stays at the start.
            if(n > 1) *extra_gap = free_space / (n - 1);
            return 0;
        default: return 0;
    }
}

// Sizes and places the flex items of obj (content box pc).
void flex_place(lv_obj_t* obj, const Content& pc, Item* items, uint32_t n) {
    uint32_t flow = lv_obj_get_style_flex_flow(obj, 0);
    bool column = (flow & _LV_FLEX_COLUMN) != 0;
    bool wrap = (flow & _LV_FLEX_WRAP) != 0;
    bool reverse = (flow & _LV_FLEX_REVERSE) != 0;
    int32_t main_gap = column ? lv_obj_get_style_pad_row(obj, 0) : lv_obj_get_style_pad_column(obj, 0);
    int32_t track_gap = column ? lv_obj_get_style_pad_column(obj, 0) : lv_obj_get_style_pad_row(obj, 0);
    int32_t main_size = column ? pc.h : pc.w;
    int32_t cross_size = column ? pc.w : pc.h;
    // Item sizes here include margins, so gaps and free space are counted between margin edges.
    auto main_of = [&](const Item& it) { return (column ? it.h : it.w) + margins_main(it.obj, column); };
    auto cross_of = [&](const Item& it) { return (column ? it.w : it.h) + margins_cross(it.obj, column); };
    lv_flex_align_t main_place = lv_obj_get_style_flex_main_place(obj, 0);
    lv_flex_align_t cross_place = lv_obj_get_style_flex_cross_place(obj, 0);
    lv_flex_align_t track_place = lv_obj_get_style_flex_track_place(obj, 0);

    // Tracks: [start, end) ranges of items.
    uint32_t track_start[64];
    uint32_t tracks = 0;
    int32_t used = 0;
    for(uint32_t i = 0; i < n; i++) {
        int32_t m = main_of(items[i]);
        // With size 100 and gap 10, items of 40 fill a track up to 90; a third would need 90 + 10
        // + 40 = 140 and starts the next track. The first item opens a track even when it is too
        // wide by itself.
        bool new_track = i == 0 || (wrap && used + main_gap + m > main_size) ||
                         lv_obj_has_flag(items[i].obj, LV_OBJ_FLAG_FLEX_IN_NEW_TRACK);
        // The arrays hold 64 tracks. Once they are used up, further items are added to the last
        // track, so none is lost.
        if(new_track && tracks < 64) {
            track_start[tracks++] = i;
            used = m;
        } else {
            used += main_gap + m;
        }
    }
    int32_t track_cross[64];
    int32_t total_cross = 0;
    for(uint32_t t = 0; t < tracks; t++) {
        uint32_t end = t + 1 < tracks ? track_start[t + 1] : n;
        // Grow shares what the track leaves over.
        int32_t fixed = 0;
        uint32_t grow_total = 0;
        for(uint32_t i = track_start[t]; i < end; i++) {
            uint8_t g = lv_obj_get_style_flex_grow(items[i].obj, 0);
            if(g)
                grow_total += g, fixed += margins_main(items[i].obj, column);
            else
                fixed += main_of(items[i]);
        }
        fixed += (int32_t)(end - track_start[t] - 1) * main_gap;
        if(grow_total) {
            int32_t free_space = main_size - fixed;
            // An overfull track has nothing to share, and its growing items shrink to 0 or to
            // their minimum size.
            if(free_space < 0) free_space = 0;
            int32_t given = 0;
            uint32_t grow_seen = 0;
            for(uint32_t i = track_start[t]; i < end; i++) {
                uint8_t g = lv_obj_get_style_flex_grow(items[i].obj, 0);
                if(!g) continue;
                grow_seen += g;
                // Each share is the difference between two running totals, so rounding loses no
                // pixel. With 190 free and factors 1 and 2, the first gets 190 * 1 / 3 = 63 and
                // the second 190 - 63 = 127.
                int32_t share = (int32_t)((int64_t)free_space * grow_seen / grow_total) - given;
                given += share;
                // Limits are applied after the share has been counted as given, so what a maximum
                // cuts off is not passed on to other items.
                int32_t v = clamp_size(items[i].obj, !column, share, main_size);
                if(column) {
                    items[i].h = v;
                    items[i].obj->h_layout = 1;
                } else {
                    items[i].w = v;
                    items[i].obj->w_layout = 1;
                    // A wider item may wrap its text to fewer lines.
                    int32_t hv = lv_obj_get_style_height(items[i].obj, 0);
                    if(hv == LV_SIZE_CONTENT) items[i].h = child_h(items[i].obj, v, pc.h);
                }
            }
        }
        // Measured only now, because growing may have changed an item's height and with it the
        // depth of the track.
        int32_t mx = 0;
        for(uint32_t i = track_start[t]; i < end; i++)
            if(cross_of(items[i]) > mx) mx = cross_of(items[i]);
        track_cross[t] = mx;
        total_cross += mx;
    }
    total_cross += tracks > 1 ? (int32_t)(tracks - 1) * track_gap : 0;
    if(!wrap && tracks == 1) {
        // One track of a flow that does not wrap is as deep as the content box.
        track_cross[0] = cross_size > track_cross[0] ? cross_size : track_cross[0];
        // With the track filling the box, the track placement has no space left to spread, and
        // cross_place aligns the items within the full depth.
        total_cross = track_cross[0];
    }
    int32_t extra_track_gap;
    // Tracks of 30 and 40 with a gap of 10 take 80; in a box of 100 centred tracks start at 10.
    int32_t cross_pos = place_start(track_place, cross_size - total_cross, (int32_t)tracks, &extra_track_gap);
    for(uint32_t t = 0; t < tracks; t++) {
        uint32_t end = t + 1 < tracks ? track_start[t + 1] : n;
        int32_t sum = 0;
        // Summed again because growing items have new sizes since the tracks were formed.
        for(uint32_t i = track_start[t]; i < end; i++) sum += main_of(items[i]);
        int32_t cnt = (int32_t)(end - track_start[t]);
        sum += (cnt - 1) * main_gap;
        int32_t extra_gap;
        int32_t main_pos = place_start(main_place, main_size - sum, cnt, &extra_gap);
        for(int32_t k = 0; k < cnt; k++) {
            // Reversing swaps the order inside a track only; the tracks themselves keep their
            // order.
            Item& it = items[reverse ? end - 1 - k : track_start[t] + k];
            int32_t m_before = column ? lv_obj_get_style_margin_top(it.obj, 0) : lv_obj_get_style_margin_left(it.obj, 0);
            int32_t c_before = column ? lv_obj_get_style_margin_left(it.obj, 0) : lv_obj_get_style_margin_top(it.obj, 0);
            int32_t free_cross = track_cross[t] - cross_of(it);
            // Placements other than end and center leave the item at the start of its track.
            int32_t c_off = cross_place == LV_FLEX_ALIGN_END      ? free_cross
                            : cross_place == LV_FLEX_ALIGN_CENTER ? free_cross / 2
                                                                  : 0;
            int32_t mpos = main_pos + m_before;
            int32_t cpos = cross_pos + c_off + c_before;
            if(column) {
                it.x = pc.x1 + cpos;
                it.y = pc.y1 + mpos;
            } else {
                it.x = pc.x1 + mpos;
                it.y = pc.y1 + cpos;
            }
            // main_of includes both margins, so main_pos stays at the outer edge of the next item,
            // and that item's leading margin is added when its turn comes.
            main_pos += main_of(it) + main_gap + extra_gap;
        }
        cross_pos += track_cross[t] + track_gap + extra_track_gap;
    }
}

void layout_children(lv_obj_t* obj);

// Decides the coordinates of obj's children, then theirs.
void layout_children(lv_obj_t* obj) {
    Content pc = content_of(obj);
    bool flex = is_flex(obj);
    uint32_t n = obj->child_cnt;
    Item stack_items[16];
    // Up to 16 children need no heap memory; a larger array is freed further down.
    Item* items = n <= 16 ? stack_items : (Item*)lv_malloc(n * sizeof(Item));
    uint32_t flex_n = 0;
    for(uint32_t i = 0; i < n; i++) {
        lv_obj_t* c = obj->children[i];
        // These flags say that flex growth decided the size. They are cleared on each pass, since
        // an item may have stopped growing since the last one.
        c->w_layout = c->h_layout = 0;
    }
    // Items of the flow first, in child order; the rest keep their own place.
    for(uint32_t pass = 0; pass < 2; pass++) {
        for(uint32_t i = 0; i < n; i++) {
            lv_obj_t* c = obj->children[i];
            bool flow_item = flex && in_layout(c);
            if(flow_item != (pass == 0)) continue;
            Item it{c, 0, 0, 0, 0};
            it.w = child_w(c, pc.w);
            it.h = child_h(c, it.w, pc.h);
            if(flow_item) {
                items[flex_n++] = it;
                continue;
            }
            int32_t x, y;
            align_in(pc, lv_obj_get_style_align(c, 0), it.w, it.h, &x, &y);
            x += resolve(lv_obj_get_style_x(c, 0), pc.w);
            y += resolve(lv_obj_get_style_y(c, 0), pc.h);
            // Floating children stay where they are while the rest of the content scrolls.
            if(!lv_obj_has_flag(c, LV_OBJ_FLAG_FLOATING)) {
                x -= obj->scroll_x;
                y -= obj->scroll_y;
            }
            // Translation comes last and is not part of any measuring, so it shifts an object
            // without moving its siblings or enlarging the parent.
            x += lv_obj_get_style_translate_x(c, 0);
            y += lv_obj_get_style_translate_y(c, 0);
            set_coords(c, x, y, it.w, it.h);
        }
    }
    if(flex_n) {
        flex_place(obj, pc, items, flex_n);
        for(uint32_t i = 0; i < flex_n; i++) {
            Item& it = items[i];
            set_coords(it.obj, it.x - obj->scroll_x + lv_obj_get_style_translate_x(it.obj, 0),
                       it.y - obj->scroll_y + lv_obj_get_style_translate_y(it.obj, 0), it.w, it.h);
        }
    }
    if(items != stack_items) lv_free(items);
    // Recursion waits until all children have coordinates, and reads child_cnt again because size
    // handlers may have changed the list.
    for(uint32_t i = 0; i < obj->child_cnt; i++) layout_children(obj->children[i]);
    // Sent once the whole subtree is in place, so a handler can read final coordinates.
    if(flex) lv_obj_send_event(obj, LV_EVENT_LAYOUT_CHANGED, nullptr);
}

void clear_layout_inv(lv_obj_t* obj) {
    obj->layout_inv = 0;
    for(uint32_t i = 0; i < obj->child_cnt; i++) clear_layout_inv(obj->children[i]);
}

}  // namespace

// Does nothing unless layout_dirty is set; callers that want a pass in any case set it first.
void lv_layout_update_screen(lv_obj_t* screen) {
    lv_display_t* disp = screen->display;
    // Callbacks of a pass (size or layout changes) may ask for another.
    for(int pass = 0; pass < 4 && disp->layout_dirty; pass++) {
        // Cleared before the work, not after it, so that a request made by a handler during the
        // pass survives and causes another round.
        disp->layout_dirty = 0;
        clear_layout_inv(screen);
        // A screen always fills the display, whatever its size styles say.
        set_coords(screen, 0, 0, disp->hor_res, disp->ver_res);
        layout_children(screen);
    }
}

void lv_obj_mark_layout_as_dirty(lv_obj_t* obj) {
    obj->layout_inv = 1;
    lv_display_t* disp = lv_obj_get_display(obj);
    if(disp) lv_display_mark_layout_dirty(disp);
}

// Lays out the display's four layers at once and fully, not just the branch of obj. Callers use it
// before reading coordinates that must be current.
void lv_obj_update_layout(const lv_obj_t* obj) {
    lv_display_t* disp = lv_obj_get_display(obj);
    if(!disp) return;
    for(lv_obj_t* layer : {disp->bottom_layer, disp->act_scr, disp->top_layer, disp->sys_layer}) {
        if(!layer) continue;
        // Set again for each layer, because the update of the one before has cleared it.
        disp->layout_dirty = 1;
        lv_layout_update_screen(layer);
    }
    lv_obj_t* scr = lv_obj_get_screen(obj);
    // A screen that is not loaded is none of the four layers and needs its own pass, or its
    // objects would keep old coordinates.
    if(scr && scr != disp->act_scr && scr != disp->top_layer && scr != disp->sys_layer &&
       scr != disp->bottom_layer) {
        disp->layout_dirty = 1;
        lv_layout_update_screen(scr);
    }
    disp->layout_dirty = 0;
}

void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}
void lv_obj_set_x(lv_obj_t* obj, int32_t x) {
    lv_obj_set_style_x(obj, x, 0);
}
void lv_obj_set_y(lv_obj_t* obj, int32_t y) {
    lv_obj_set_style_y(obj, y, 0);
}
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h) {
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}
void lv_obj_set_width(lv_obj_t* obj, int32_t w) {
    lv_obj_set_style_width(obj, w, 0);
}
void lv_obj_set_height(lv_obj_t* obj, int32_t h) {
    lv_obj_set_style_height(obj, h, 0);
}
// Adds the current padding and borders to w, so w must be plain pixels: a percentage or
// LV_SIZE_CONTENT would become another number. Later padding changes are not followed.
void lv_obj_set_content_width(lv_obj_t* obj, int32_t w) {
    lv_obj_set_width(obj, w + pad_hor(obj));
}
void lv_obj_set_content_height(lv_obj_t* obj, int32_t h) {
    lv_obj_set_height(obj, h + pad_ver(obj));
}
void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout) {
    lv_obj_set_style_layout(obj, (uint16_t)layout, 0);
}
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align) {
    lv_obj_set_style_align(obj, align, 0);
}
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    lv_obj_set_style_align(obj, align, 0);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}
void lv_obj_center(lv_obj_t* obj) {
    lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0);
}

// Places obj next to base, or next to its parent when base is null. Apart from the inner alignment
// to the parent, the result is a fixed position worked out once, so obj does not follow when base
// moves later.
void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    if(!base) base = obj->parent;
    if(!base) return;
    // Both objects' sizes and positions are read below and have to be current.
    lv_obj_update_layout(obj);
    if(align < LV_ALIGN_OUT_TOP_LEFT) {
        // An inner alignment to the parent is the plain alignment.
        if(base == obj->parent) {
            lv_obj_align(obj, align, x_ofs, y_ofs);
            return;
        }
    }
    int32_t w = lv_obj_get_width(obj), h = lv_obj_get_height(obj);
    const lv_area_t& b = base->coords;
    int32_t bw = lv_area_get_width(&b), bh = lv_area_get_height(&b);
    int32_t x = b.x1, y = b.y1;
    switch(align) {
        case LV_ALIGN_TOP_MID: x = b.x1 + (bw - w) / 2; break;
        // x2 is the last pixel inside the base, hence the + 1: a base from 10 to 59 and a width of
        // 20 give 40, so the object ends at 59 as well.
        case LV_ALIGN_TOP_RIGHT: x = b.x2 - w + 1; break;
        case LV_ALIGN_BOTTOM_LEFT: y = b.y2 - h + 1; break;
        case LV_ALIGN_BOTTOM_MID: x = b.x1 + (bw - w) / 2, y = b.y2 - h + 1; break;
        case LV_ALIGN_BOTTOM_RIGHT: x = b.x2 - w + 1, y = b.y2 - h + 1; break;
        case LV_ALIGN_LEFT_MID: y = b.y1 + (bh - h) / 2; break;
        case LV_ALIGN_RIGHT_MID: x = b.x2 - w + 1, y = b.y1 + (bh - h) / 2; break;
        case LV_ALIGN_CENTER: x = b.x1 + (bw - w) / 2, y = b.y1 + (bh - h) / 2; break;
        case LV_ALIGN_OUT_TOP_LEFT: y = b.y1 - h; break;
        case LV_ALIGN_OUT_TOP_MID: x = b.x1 + (bw - w) / 2, y = b.y1 - h; break;
        case LV_ALIGN_OUT_TOP_RIGHT: x = b.x2 - w + 1, y = b.y1 - h; break;
        case LV_ALIGN_OUT_BOTTOM_LEFT: y = b.y2 + 1; break;
        case LV_ALIGN_OUT_BOTTOM_MID: x = b.x1 + (bw - w) / 2, y = b.y2 + 1; break;
        case LV_ALIGN_OUT_BOTTOM_RIGHT: x = b.x2 - w + 1, y = b.y2 + 1; break;
        case LV_ALIGN_OUT_LEFT_TOP: x = b.x1 - w; break;
        case LV_ALIGN_OUT_LEFT_MID: x = b.x1 - w, y = b.y1 + (bh - h) / 2; break;
        case LV_ALIGN_OUT_LEFT_BOTTOM: x = b.x1 - w, y = b.y2 - h + 1; break;
        // The first pixel beyond the base: one that ends at 59 puts the object at 60.
        case LV_ALIGN_OUT_RIGHT_TOP: x = b.x2 + 1; break;
        case LV_ALIGN_OUT_RIGHT_MID: x = b.x2 + 1, y = b.y1 + (bh - h) / 2; break;
        case LV_ALIGN_OUT_RIGHT_BOTTOM: x = b.x2 + 1, y = b.y2 - h + 1; break;
        default: break;
    }
    x += x_ofs;
    y += y_ofs;
    const lv_obj_t* parent = obj->parent;
    if(!parent) return;
    Content pc = content_of(parent);
    // From absolute coordinates to the offset a layout pass expects. The pass adds the content
    // origin, subtracts scrolling and adds translation, so each is undone here; leaving one out
    // would shift the object by that amount.
    int32_t rel_x = x - pc.x1, rel_y = y - pc.y1;
    if(!lv_obj_has_flag(obj, LV_OBJ_FLAG_FLOATING)) {
        rel_x += parent->scroll_x;
        rel_y += parent->scroll_y;
    }
    rel_x -= lv_obj_get_style_translate_x(obj, 0);
    rel_y -= lv_obj_get_style_translate_y(obj, 0);
    // The offset counts from the top left corner, so an older alignment has to be replaced or it
    // would be added on top.
    lv_obj_set_style_align(obj, LV_ALIGN_TOP_LEFT, 0);
    lv_obj_set_pos(obj, rel_x, rel_y);
    lv_obj_update_layout(obj);
}

void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow) {
    lv_obj_set_style_flex_flow(obj, flow, 0);
    // The flow alone has no effect, as the layout looks at it only when the flex layout is
    // switched on.
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}

void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place) {
    lv_obj_set_style_flex_main_place(obj, main_place, 0);
    lv_obj_set_style_flex_cross_place(obj, cross_place, 0);
    lv_obj_set_style_flex_track_place(obj, track_cross_place, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}

void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow) {
    lv_obj_set_style_flex_grow(obj, grow, 0);
    // Growth is worked out among the siblings of a track, so it is the parent that needs a new
    // layout.
    if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
}

void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords) {
    *coords = obj->coords;
}

// Relative to the parent's outer corner, not to its content box. A child set to x 5 in a parent
// with padding 10 and no border reads 15 after layout, so the value does not simply go back into
// lv_obj_set_x.
int32_t lv_obj_get_x(const lv_obj_t* obj) {
    if(!obj->parent) return obj->coords.x1;
    return obj->coords.x1 - obj->parent->coords.x1;
}
int32_t lv_obj_get_y(const lv_obj_t* obj) {
    if(!obj->parent) return obj->coords.y1;
    return obj->coords.y1 - obj->parent->coords.y1;
}
int32_t lv_obj_get_width(const lv_obj_t* obj) {
    return lv_area_get_width(&obj->coords);
}
int32_t lv_obj_get_height(const lv_obj_t* obj) {
    return lv_area_get_height(&obj->coords);
}
int32_t lv_obj_get_content_width(const lv_obj_t* obj) {
    return content_of(obj).w;
}
int32_t lv_obj_get_content_height(const lv_obj_t* obj) {
    return content_of(obj).h;
}
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area) {
    Content c = content_of(obj);
    *area = {c.x1, c.y1, c.x1 + c.w - 1, c.y1 + c.h - 1};
}

int32_t lv_obj_get_self_width(const lv_obj_t* obj) {
    lv_point_t p;
    self_size(obj, kUnbounded, &p);
    return p.x;
}
int32_t lv_obj_get_self_height(const lv_obj_t* obj) {
    lv_point_t p;
    // The height depends on the width that text wraps at, so the content width of the last layout
    // is offered.
    self_size(obj, lv_obj_get_content_width(obj), &p);
    return p.y;
}

// Measures nothing itself: it asks for a layout, which then sends LV_EVENT_GET_SELF_SIZE. The size
// getters keep their old values until that pass.
bool lv_obj_refresh_self_size(lv_obj_t* obj) {
    lv_obj_mark_layout_as_dirty(obj);
    return true;
}

bool lv_obj_is_layout_positioned(const lv_obj_t* obj) {
    return obj->parent && is_flex(obj->parent) && in_layout(obj);
}

// --- scrolling ---------------------------------------------------------------------

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode) {
    obj->scrollbar_mode = (uint8_t)mode;
    lv_obj_invalidate(obj);
}
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj) {
    return (lv_scrollbar_mode_t)obj->scrollbar_mode;
}
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align) {
    obj->scroll_snap_x = (uint8_t)align;
}
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align) {
    obj->scroll_snap_y = (uint8_t)align;
}
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj) {
    return (lv_scroll_snap_t)obj->scroll_snap_y;
}
int32_t lv_obj_get_scroll_x(const lv_obj_t* obj) {
    return obj->scroll_x;
}
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj) {
    return obj->scroll_y;
}

int32_t lv_obj_get_scroll_top(lv_obj_t* obj) {
    return obj->scroll_y;
}

// How far the content can still move up. Child coordinates already contain the scroll offset, so
// the result is the rest, not the total: content ending at 139 with padding 10 in an object ending
// at 99 leaves 50.
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj) {
    lv_obj_update_layout(obj);
    int32_t bottom = obj->coords.y2;  // lowest content edge, with the padding under it
    bool any = false;
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        const lv_obj_t* c = obj->children[i];
        if(!counts_for_content(c)) continue;
        int32_t b = c->coords.y2 + lv_obj_get_style_margin_bottom(c, 0);
        // The first child replaces the starting value even when it ends higher, so that short
        // content is measured by its own edge.
        if(!any || b > bottom) bottom = b;
        any = true;
    }
    if(!any) return 0;
    int32_t over = bottom + lv_obj_get_style_pad_bottom(obj, 0) + border_w(obj) - obj->coords.y2;
    return over > 0 ? over : 0;
}

void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    if(dx == 0 && dy == 0) return;
    // The offsets run against the movement: moving the content down by 20 lowers scroll_y by 20.
    obj->scroll_x -= dx;
    obj->scroll_y -= dy;
    lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, nullptr);
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
    // Done at once so that handlers of LV_EVENT_SCROLL find the children at their new coordinates.
    lv_obj_update_layout(obj);
    lv_obj_send_event(obj, LV_EVENT_SCROLL, nullptr);
    lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
}

void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    // dy > 0 moves the content down, towards the top of it.
    int32_t top = lv_obj_get_scroll_top(obj);
    int32_t bottom = lv_obj_get_scroll_bottom(obj);
    // Cuts the step to what is left on each side. With 30 above and 20 below, a step of 50 becomes
    // 30 and a step of -50 becomes -20.
    if(dy > top) dy = top;
    if(-dy > bottom) dy = -bottom;
    lv_obj_scroll_by(obj, 0, dy, anim_en);
}

void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en) {
    // Going from 30 to 80 is a step of -50, and 30 - (-50) gives 80. The target is not limited to
    // the content.
    lv_obj_scroll_by(obj, 0, obj->scroll_y - y, anim_en);
}

// Scrolls the direct parent only, and only vertically. Objects further up are left alone, so a
// view nested in another may still be out of sight.
void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    lv_obj_t* parent = obj->parent;
    if(!parent || !lv_obj_has_flag(parent, LV_OBJ_FLAG_SCROLLABLE)) return;
    Content pc = content_of(parent);
    int32_t top = obj->coords.y1 - lv_obj_get_style_margin_top(obj, 0);
    int32_t bottom = obj->coords.y2 + lv_obj_get_style_margin_bottom(obj, 0);
    int32_t dy = 0;
    // With snapping the object is brought to the snap line even if it is already visible.
    switch(parent->scroll_snap_y) {
        case LV_SCROLL_SNAP_START: dy = pc.y1 - top; break;
        case LV_SCROLL_SNAP_END: dy = (pc.y1 + pc.h - 1) - bottom; break;
        case LV_SCROLL_SNAP_CENTER: dy = (pc.y1 + pc.h / 2) - (obj->coords.y1 + lv_obj_get_height(obj) / 2); break;
        default:
            // Without snapping it moves just far enough: in a box from 0 to 99, an object from 120
            // to 139 gives 99 - 139 = -40. One that is fully inside gives 0, and lv_obj_scroll_by
            // then returns without sending events.
            if(top < pc.y1)
                dy = pc.y1 - top;
            else if(bottom > pc.y1 + pc.h - 1)
                dy = (pc.y1 + pc.h - 1) - bottom;
            break;
    }
    lv_obj_scroll_by(parent, 0, dy, anim_en);
}
