// The toolkit's basic types: results, coordinates, areas, colours and
// opacities, shared by every other toolkit header.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_RESULT_INVALID = 0,  // the object was deleted or the call failed
    LV_RESULT_OK = 1,
} lv_result_t;

typedef int32_t lv_coord_t;
typedef uint8_t lv_opa_t;

// Coordinates carry a "special" bit: percentages of the parent and
// size-to-content are coded above every plain pixel value.
#define LV_COORD_TYPE_SHIFT 29
#define LV_COORD_TYPE_SPEC (1 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_SET_SPEC(x) ((x) | LV_COORD_TYPE_SPEC)
#define LV_COORD_IS_SPEC(x) ((((x) & LV_COORD_TYPE_SPEC) != 0) && (x) > 0)
#define LV_COORD_PLAIN(x) ((x) & ~LV_COORD_TYPE_SPEC)
#define LV_COORD_MAX ((1 << LV_COORD_TYPE_SHIFT) - 1)
#define LV_COORD_MIN (-LV_COORD_MAX)
#define LV_PCT_STORED_MAX 1000
#define LV_PCT(x) LV_COORD_SET_SPEC(((x) < 0 ? (LV_PCT_STORED_MAX - (x)) : (x)))
#define LV_COORD_IS_PCT(x) (LV_COORD_IS_SPEC(x) && LV_COORD_PLAIN(x) <= 2000)
#define LV_COORD_GET_PCT(x) \
    (LV_COORD_PLAIN(x) > LV_PCT_STORED_MAX ? LV_PCT_STORED_MAX - LV_COORD_PLAIN(x) : LV_COORD_PLAIN(x))
#define LV_SIZE_CONTENT LV_COORD_SET_SPEC(2001)

typedef struct {
    int32_t x1;
    int32_t y1;
    int32_t x2;  // inclusive
    int32_t y2;  // inclusive
} lv_area_t;

typedef struct {
    int32_t x;
    int32_t y;
} lv_point_t;

// Byte order of the toolkit's 24-bit colour: blue, green, red.
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
} lv_color_t;

typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t alpha;
} lv_color32_t;

enum {
    LV_OPA_TRANSP = 0,
    LV_OPA_0 = 0,
    LV_OPA_10 = 25,
    LV_OPA_20 = 51,
    LV_OPA_30 = 76,
    LV_OPA_40 = 102,
    LV_OPA_50 = 127,
    LV_OPA_60 = 153,
    LV_OPA_70 = 178,
    LV_OPA_80 = 204,
    LV_OPA_90 = 229,
    LV_OPA_100 = 255,
    LV_OPA_COVER = 255,
};
#define LV_OPA_MIN 2    // below this nothing is drawn
#define LV_OPA_MAX 253  // above this a draw covers

static inline lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b) {
    lv_color_t c = {b, g, r};
    return c;
}
static inline lv_color_t lv_color_hex(uint32_t rgb) {
    return lv_color_make((uint8_t)(rgb >> 16), (uint8_t)(rgb >> 8), (uint8_t)rgb);
}
static inline lv_color_t lv_color_white(void) {
    return lv_color_make(0xFF, 0xFF, 0xFF);
}
static inline lv_color_t lv_color_black(void) {
    return lv_color_make(0, 0, 0);
}
// Grey level by luminance (weights 54/183/19 of 256).
static inline uint8_t lv_color_luminance(lv_color_t c) {
    return (uint8_t)((c.red * 54U + c.green * 183U + c.blue * 19U) >> 8);
}
// `mix` of c1 and 255 - mix of c2, rounded.
static inline lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix) {
    lv_color_t r;
    r.red = (uint8_t)((c1.red * mix + c2.red * (255U - mix) + 127U) / 255U);
    r.green = (uint8_t)((c1.green * mix + c2.green * (255U - mix) + 127U) / 255U);
    r.blue = (uint8_t)((c1.blue * mix + c2.blue * (255U - mix) + 127U) / 255U);
    return r;
}
static inline bool lv_color_eq(lv_color_t a, lv_color_t b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

static inline int32_t lv_area_get_width(const lv_area_t* a) {
    return a->x2 - a->x1 + 1;
}
static inline int32_t lv_area_get_height(const lv_area_t* a) {
    return a->y2 - a->y1 + 1;
}
void lv_area_set(lv_area_t* area, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// The common part of a1 and a2 into res; false when they do not meet.
bool lv_area_intersect(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2);

typedef struct _lv_obj_t lv_obj_t;
typedef struct _lv_obj_class_t lv_obj_class_t;
typedef struct _lv_display_t lv_display_t;
typedef struct _lv_font_t lv_font_t;
typedef struct _lv_layer_t lv_layer_t;
typedef struct _lv_event_t lv_event_t;
typedef struct _lv_group_t lv_group_t;
typedef struct _lv_timer_t lv_timer_t;
typedef struct _lv_theme_t lv_theme_t;
typedef struct _lv_draw_buf_t lv_draw_buf_t;

#ifdef __cplusplus
}
#endif
