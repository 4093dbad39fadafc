/*
 * Runs LVGL without hardware: files come from memory, log lines go into a list and drawn frames
 * are dropped. After the one-time setup, a target sets the file, lets LVGL open it through the
 * driver callbacks, then checks the open count and takes the log. The file, the count and the log
 * are globals shared by all of these steps, so inputs have to run one after another.
 */
#include "fuzz_toolkit.h"

#include <stdlib.h>
#include <string.h>

#include "log.h"

namespace {

std::vector<uint8_t> g_file;  // host memory of exactly the input's size
int g_open_files;
std::vector<std::string> g_log;
lv_display_t* g_front;
lv_display_t* g_back;
// Direct mode draws into a buffer of the whole frame, so these sizes must match the displays made
// below: 3 bytes per pixel in front, 1 at the back. LVGL keeps the pointers, so the vectors must
// not be resized.
std::vector<uint8_t> g_front_buf(72 * 16 * 3), g_back_buf(160 * 80);
lv_fs_drv_t g_drv;

struct MemFile {
    size_t pos;
};

// The path is ignored, and each handle holds only its own position in the shared file.
void* open_cb(lv_fs_drv_t*, const char*, lv_fs_mode_t mode) {
    if(mode != LV_FS_MODE_RD) abort();  // the toolkit only reads files
    g_open_files++;
    return new MemFile{0};
}
lv_fs_res_t close_cb(lv_fs_drv_t*, void* f) {
    g_open_files--;
    delete(MemFile*)f;
    return LV_FS_RES_OK;
}
lv_fs_res_t read_cb(lv_fs_drv_t*, void* f, void* buf, uint32_t btr, uint32_t* br) {
    auto* m = (MemFile*)f;
    // A seek may leave the position past the end; testing first keeps the subtraction from
    // wrapping. With 10 bytes and position 12, n is 0. A short read still returns OK and shows
    // only in the count.
    size_t n = m->pos < g_file.size() ? g_file.size() - m->pos : 0;
    if(n > btr) n = btr;
    if(n) memcpy(buf, g_file.data() + m->pos, n);
    m->pos += n;
    *br = (uint32_t)n;
    return LV_FS_RES_OK;
}
lv_fs_res_t seek_cb(lv_fs_drv_t*, void* f, uint32_t pos, lv_fs_whence_t whence) {
    auto* m = (MemFile*)f;
    size_t base = whence == LV_FS_SEEK_SET ? 0 : whence == LV_FS_SEEK_CUR ? m->pos : g_file.size();
    m->pos = base + pos;
    return LV_FS_RES_OK;
}
lv_fs_res_t tell_cb(lv_fs_drv_t*, void* f, uint32_t* pos) {
    *pos = (uint32_t)((MemFile*)f)->pos;
    return LV_FS_RES_OK;
}

void log_cb(lv_log_level_t, const char* line) {
    g_log.push_back(line);
}

void flush_cb(lv_display_t* disp, const lv_area_t*, uint8_t*) {
    // Without this LVGL would go on waiting for the flush to finish.
    lv_display_flush_ready(disp);
}

lv_display_t* make(int w, int h, lv_color_format_t cf, std::vector<uint8_t>& buf) {
    lv_display_t* d = lv_display_create(w, h);
    lv_display_set_color_format(d, cf);
    lv_display_set_buffers(d, buf.data(), nullptr, (uint32_t)buf.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(d, flush_cb);
    return d;
}

}  // namespace

void fuzz_toolkit_init(void) {
    yora_log_init();
    yora_log_set_level(YoraLogLevelNone);
    lv_init();
    // The callback, driver and displays are registered in LVGL's own state, so lv_init has to come
    // first.
    lv_log_register_print_cb(log_cb);
    lv_fs_drv_init(&g_drv);
    g_drv.letter = 'C';
    g_drv.cache_size = 5120;
    g_drv.open_cb = open_cb;
    g_drv.close_cb = close_cb;
    g_drv.read_cb = read_cb;
    g_drv.seek_cb = seek_cb;
    g_drv.tell_cb = tell_cb;
    // LVGL keeps the pointer to the driver, which is why g_drv is a global and not a local.
    lv_fs_drv_register(&g_drv);
    g_front = make(72, 16, LV_COLOR_FORMAT_RGB888, g_front_buf);
    g_back = make(160, 80, LV_COLOR_FORMAT_L8, g_back_buf);
}

void fuzz_toolkit_set_file(const uint8_t* data, size_t size) {
    g_file.assign(data, data + size);
    // assign can keep the capacity of a longer earlier input, where a read past the end would go
    // unnoticed by a memory checker.
    g_file.shrink_to_fit();
}

bool fuzz_toolkit_files_closed(void) {
    return g_open_files == 0;
}

lv_display_t* fuzz_toolkit_front(void) {
    return g_front;
}
lv_display_t* fuzz_toolkit_back(void) {
    return g_back;
}

std::vector<std::string> fuzz_toolkit_take_log(void) {
    std::vector<std::string> lines;
    // The swap also empties g_log, so a call at the start of an input drops lines left from the
    // one before.
    lines.swap(g_log);
    return lines;
}
