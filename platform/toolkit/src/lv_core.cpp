// Start-up, the tick and delay hooks, the log, the global lock and the
// small shared helpers.
#include <stdarg.h>
#include <stdio.h>

#include "check.h"
#include "lv_internal.h"

LvGlobals lv_global;

void lv_timer_core_init(void);
void lv_timer_core_deinit(void);
void lv_render_thread_start(void);
void lv_render_thread_stop(void);
void lv_fs_core_reset(void);
void lv_anim_core_init(void);
void lv_anim_core_deinit(void);
void lv_image_decoder_core_deinit(void);

void lv_init(void) {
    if(lv_global.initialized) {
        LV_LOG_WARN("lv_init: already initialized");
        return;
    }
    // Replaces the whole state, so tick, delay and log hooks set earlier are lost: register them
    // after `lv_init`.
    lv_global = LvGlobals{};
    lv_global.initialized = true;
    lv_global.lock_ready = lv_mutex_init(&lv_global.lock) == LV_RESULT_OK;
    lv_timer_core_init();
    lv_anim_core_init();
    lv_fs_core_reset();
    lv_bin_decoder_init();
    lv_render_thread_start();
}

// Displays go first, while timers, animations and the render thread still exist; each delete
// unlinks the list head, which ends the loop. The final reset clears `initialized`, so `lv_init`
// can run again.
void lv_deinit(void) {
    if(!lv_global.initialized) return;
    while(lv_global.displays) lv_display_delete(lv_global.displays);
    lv_render_thread_stop();
    lv_image_decoder_core_deinit();
    lv_fs_core_reset();
    lv_anim_core_deinit();
    lv_timer_core_deinit();
    if(lv_global.lock_ready) lv_mutex_delete(&lv_global.lock);
    lv_global = LvGlobals{};
}

bool lv_is_initialized(void) {
    return lv_global.initialized;
}

void lv_tick_set_cb(lv_tick_get_cb_t cb) {
    lv_global.tick_cb = cb;
}

// Without a hook time stands still at 0.
uint32_t lv_tick_get(void) {
    return lv_global.tick_cb ? lv_global.tick_cb() : 0;
}

// Unsigned subtraction stays right across the wrap: from 0xFFFFFFF0 to 0x10 is 32.
uint32_t lv_tick_elaps(uint32_t prev_tick) {
    return lv_tick_get() - prev_tick;  // wraps as the tick does
}

void lv_delay_set_cb(lv_delay_cb_t cb) {
    lv_global.delay_cb = cb;
}

// Without a delay hook it spins on the tick; with neither hook it returns at once.
void lv_delay_ms(uint32_t ms) {
    if(lv_global.delay_cb) {
        lv_global.delay_cb(ms);
        return;
    }
    uint32_t start = lv_tick_get();
    while(lv_global.tick_cb && lv_tick_elaps(start) < ms) {
    }
}

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) {
    lv_global.log_cb = print_cb;
}

void lv_log_add(lv_log_level_t level, const char* fmt, ...) {
    if(!lv_global.log_cb || level >= LV_LOG_LEVEL_NONE) return;
    char line[192];
    va_list args;
    va_start(args, fmt);
    // One byte less than the buffer is offered, leaving room for the newline. Text is cut at 190
    // characters, so the newline lands at most at index 190 and the terminator at 191.
    int n = vsnprintf(line, sizeof(line) - 1, fmt, args);
    va_end(args);
    size_t len = n < 0 ? 0 : ((size_t)n < sizeof(line) - 1 ? (size_t)n : sizeof(line) - 2);
    line[len] = '\n';
    line[len + 1] = '\0';
    lv_global.log_cb(level, line);
}

void lv_assert_failed(const char* expression, const char* what) {
    // Logged before the crash call, so the failing expression gets out first.
    lv_log_add(LV_LOG_LEVEL_ERROR, "Asserted at expression: %s (%s)", expression, what);
    yora_crash("Toolkit assertion");
}

// Does nothing before `lv_init`, or when the mutex could not be created.
void lv_lock(void) {
    if(lv_global.lock_ready) lv_mutex_lock(&lv_global.lock);
}

void lv_unlock(void) {
    if(lv_global.lock_ready) lv_mutex_unlock(&lv_global.lock);
}

void lv_area_set(lv_area_t* area, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    area->x1 = x1;
    area->y1 = y1;
    area->x2 = x2;
    area->y2 = y2;
}

bool lv_area_intersect(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2) {
    // Built in a local so that `res` may be one of the inputs. Edges are inclusive: 0..9 and 9..20
    // share column 9. `res` is written even when nothing overlaps, and then holds an inverted
    // area.
    lv_area_t r;
    r.x1 = a1->x1 > a2->x1 ? a1->x1 : a2->x1;
    r.y1 = a1->y1 > a2->y1 ? a1->y1 : a2->y1;
    r.x2 = a1->x2 < a2->x2 ? a1->x2 : a2->x2;
    r.y2 = a1->y2 < a2->y2 ? a1->y2 : a2->y2;
    *res = r;
    return r.x1 <= r.x2 && r.y1 <= r.y2;
}

// --- colour formats --------------------------------------------------------------

namespace {
// `palette` is the number of colours, 2 to the power of `bpp` for indexed formats and 0 for the
// others.
struct FormatInfo {
    lv_color_format_t cf;
    uint8_t bpp;
    uint16_t palette;
};
constexpr FormatInfo kFormats[] = {
    {LV_COLOR_FORMAT_L8, 8, 0},        {LV_COLOR_FORMAT_I1, 1, 2},        {LV_COLOR_FORMAT_I2, 2, 4},
    {LV_COLOR_FORMAT_I4, 4, 16},       {LV_COLOR_FORMAT_I8, 8, 256},      {LV_COLOR_FORMAT_A1, 1, 0},
    {LV_COLOR_FORMAT_A2, 2, 0},        {LV_COLOR_FORMAT_A4, 4, 0},        {LV_COLOR_FORMAT_A8, 8, 0},
    {LV_COLOR_FORMAT_RGB888, 24, 0},   {LV_COLOR_FORMAT_ARGB8888, 32, 0}, {LV_COLOR_FORMAT_XRGB8888, 32, 0},
    {LV_COLOR_FORMAT_RGB565, 16, 0},   {LV_COLOR_FORMAT_ARGB8565, 24, 0}, {LV_COLOR_FORMAT_RGB565A8, 16, 0},
};
// Null for a format not in the table; the callers turn that into 0 bits, 0 palette entries or "not
// decodable".
const FormatInfo* format_info(lv_color_format_t cf) {
    for(const FormatInfo& f : kFormats)
        if(f.cf == cf) return &f;
    return nullptr;
}
}  // namespace

uint32_t lv_color_format_get_bpp(lv_color_format_t cf) {
    const FormatInfo* f = format_info(cf);
    return f ? f->bpp : 0;
}

uint32_t lv_color_format_palette_entries(lv_color_format_t cf) {
    const FormatInfo* f = format_info(cf);
    return f ? f->palette : 0;
}

// Relies on the indexed formats being consecutive in the enum, as the alpha test below does for
// its own.
bool lv_color_format_is_indexed(lv_color_format_t cf) {
    return cf >= LV_COLOR_FORMAT_I1 && cf <= LV_COLOR_FORMAT_I8;
}

bool lv_color_format_is_alpha_only(lv_color_format_t cf) {
    return cf >= LV_COLOR_FORMAT_A1 && cf <= LV_COLOR_FORMAT_A8;
}

bool lv_color_format_is_decodable(lv_color_format_t cf) {
    return format_info(cf) != nullptr;
}
