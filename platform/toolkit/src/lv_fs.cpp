// The file layer over registered drivers, with a read-ahead cache per file.
#include "lv_internal.h"

namespace {
// One slot per drive letter. The table keeps the caller's pointers, so a registered driver struct
// must live as long as it is in use.
constexpr int kMaxDrivers = 4;
lv_fs_drv_t* drivers[kMaxDrivers];

// "X:rest" names drive X; anything else is the default drive's.
const char* split_path(const char* path, char* letter) {
    // "A:/x" gives drive A and "/x", while "/x" and "a:/x" go whole to the default drive. An empty
    // path stops at the first test.
    if(path[0] >= 'A' && path[0] <= 'Z' && path[1] == ':') {
        *letter = path[0];
        return path + 2;
    }
    *letter = LV_FS_DEFAULT_DRIVE_LETTER;
    return path;
}
}  // namespace

void lv_fs_core_reset(void) {
    for(auto& d : drivers) d = nullptr;
}

void lv_fs_drv_init(lv_fs_drv_t* drv) {
    memset(drv, 0, sizeof(*drv));
}

// A driver with the same letter is replaced in a first pass over all slots. Taking a free slot
// straight away could leave two entries for one letter. When the table is full the driver is not
// registered and only a warning is logged.
void lv_fs_drv_register(lv_fs_drv_t* drv) {
    for(auto& d : drivers) {
        if(d && d->letter == drv->letter) {
            d = drv;
            return;
        }
    }
    for(auto& d : drivers) {
        if(!d) {
            d = drv;
            return;
        }
    }
    LV_LOG_WARN("lv_fs_drv_register: no room for drive %c", drv->letter);
}

lv_fs_drv_t* lv_fs_get_drv(char letter) {
    for(lv_fs_drv_t* d : drivers)
        if(d && d->letter == letter) return d;
    return nullptr;
}

lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode) {
    // Cleared before any check, so after a failed open the file has no driver and lv_fs_close
    // answers with an error.
    memset(file_p, 0, sizeof(*file_p));
    if(!path) return LV_FS_RES_INV_PARAM;
    char letter;
    const char* rest = split_path(path, &letter);
    lv_fs_drv_t* drv = lv_fs_get_drv(letter);
    if(!drv) return LV_FS_RES_NOT_EX;
    if(drv->ready_cb && !drv->ready_cb(drv)) return LV_FS_RES_HW_ERR;
    if(!drv->open_cb) return LV_FS_RES_NOT_IMP;
    void* fd = drv->open_cb(drv, rest, mode);
    if(!fd) return LV_FS_RES_UNKNOWN;
    file_p->file_d = fd;
    file_p->drv = drv;
    // Only the bookkeeping is allocated here; the buffer follows at the first read that fills it.
    if(drv->cache_size) {
        file_p->cache = (lv_fs_file_cache_t*)lv_malloc(sizeof(lv_fs_file_cache_t));
    }
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p) {
    if(!file_p->drv) return LV_FS_RES_INV_PARAM;
    lv_fs_res_t res = file_p->drv->close_cb ? file_p->drv->close_cb(file_p->drv, file_p->file_d) : LV_FS_RES_OK;
    if(file_p->cache) {
        lv_free(file_p->cache->buffer);
        lv_free(file_p->cache);
    }
    // Clearing the struct makes a second close return LV_FS_RES_INV_PARAM instead of freeing
    // twice.
    memset(file_p, 0, sizeof(*file_p));
    return res;
}

// Without a cache the driver is called directly. With one, file_position is the caller's position
// and the driver's own may be further ahead. For a cache of 64, reading 10 bytes from 0 loads 0 to
// 63; a following read of 60 copies 54 from it and refills at 64 for the last 6.
lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br) {
    if(br) *br = 0;
    lv_fs_drv_t* drv = file_p->drv;
    if(!drv || !drv->read_cb) return LV_FS_RES_NOT_IMP;
    uint32_t got = 0;
    lv_fs_res_t res = LV_FS_RES_OK;
    lv_fs_file_cache_t* c = file_p->cache;
    if(!c) {
        res = drv->read_cb(drv, file_p->file_d, buf, btr, &got);
    } else {
        auto* out = (uint8_t*)buf;
        while(got < btr) {
            uint32_t pos = c->file_position;
            // The buffer holds the file's bytes from start up to, but not including, end.
            if(c->buffer && pos >= c->start && pos < c->end) {
                uint32_t n = c->end - pos;
                if(n > btr - got) n = btr - got;
                memcpy(out + got, c->buffer + (pos - c->start), n);
                got += n;
                c->file_position += n;
                continue;
            }
            // A read as large as the cache bypasses it.
            if(btr - got >= drv->cache_size) {
                uint32_t n = 0;
                if(drv->seek_cb) drv->seek_cb(drv, file_p->file_d, pos, LV_FS_SEEK_SET);
                res = drv->read_cb(drv, file_p->file_d, out + got, btr - got, &n);
                got += n;
                c->file_position += n;
                break;
            }
            if(!c->buffer) c->buffer = (uint8_t*)lv_malloc(drv->cache_size);
            uint32_t n = 0;
            // The driver may stand elsewhere after earlier reads ahead or a seek that only changed
            // file_position.
            if(drv->seek_cb) drv->seek_cb(drv, file_p->file_d, pos, LV_FS_SEEK_SET);
            res = drv->read_cb(drv, file_p->file_d, c->buffer, drv->cache_size, &n);
            c->start = pos;
            c->end = pos + n;
            // No bytes means the end of the file. Leaving here keeps the loop from running
            // forever, and the caller gets a short count with an OK result.
            if(res != LV_FS_RES_OK || n == 0) break;
        }
    }
    if(br) *br = got;
    return res;
}

lv_fs_res_t lv_fs_write(lv_fs_file_t* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    if(bw) *bw = 0;
    lv_fs_drv_t* drv = file_p->drv;
    if(!drv || !drv->write_cb) return LV_FS_RES_NOT_IMP;
    if(file_p->cache) {
        // Reading ahead has moved the driver past the caller's position, so it is brought back
        // before writing.
        if(drv->seek_cb) drv->seek_cb(drv, file_p->file_d, file_p->cache->file_position, LV_FS_SEEK_SET);
        file_p->cache->end = file_p->cache->start;  // what was read ahead may be stale now
    }
    uint32_t n = 0;
    lv_fs_res_t res = drv->write_cb(drv, file_p->file_d, buf, btw, &n);
    // Moves by the bytes actually written, which may be fewer than asked for.
    if(file_p->cache) file_p->cache->file_position += n;
    if(bw) *bw = n;
    return res;
}

// With a cache, seeking from the start or the current position only changes file_position, and the
// next read or write moves the driver. Seeking from the end needs the driver, which knows the
// length, and its tell_cb then supplies the position.
lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence) {
    lv_fs_drv_t* drv = file_p->drv;
    if(!drv || !drv->seek_cb) return LV_FS_RES_NOT_IMP;
    if(!file_p->cache) return drv->seek_cb(drv, file_p->file_d, pos, whence);
    lv_fs_file_cache_t* c = file_p->cache;
    if(whence == LV_FS_SEEK_SET) {
        c->file_position = pos;
        return LV_FS_RES_OK;
    }
    if(whence == LV_FS_SEEK_CUR) {
        c->file_position += pos;
        return LV_FS_RES_OK;
    }
    lv_fs_res_t res = drv->seek_cb(drv, file_p->file_d, pos, whence);
    if(res != LV_FS_RES_OK) return res;
    uint32_t at = 0;
    res = drv->tell_cb ? drv->tell_cb(drv, file_p->file_d, &at) : LV_FS_RES_NOT_IMP;
    c->file_position = at;
    return res;
}

lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos) {
    lv_fs_drv_t* drv = file_p->drv;
    if(!drv) return LV_FS_RES_INV_PARAM;
    // The driver's position would include what was read ahead, so the cached one is the answer.
    if(file_p->cache) {
        *pos = file_p->cache->file_position;
        return LV_FS_RES_OK;
    }
    if(!drv->tell_cb) return LV_FS_RES_NOT_IMP;
    return drv->tell_cb(drv, file_p->file_d, pos);
}

// Measures by seeking to the end and asking for the position, then returns to where the caller
// was. The driver must support seeking; on failure size stays 0.
lv_fs_res_t lv_fs_size(lv_fs_file_t* file_p, uint32_t* size) {
    *size = 0;
    uint32_t here = 0;
    lv_fs_res_t res = lv_fs_tell(file_p, &here);
    if(res != LV_FS_RES_OK) return res;
    res = lv_fs_seek(file_p, 0, LV_FS_SEEK_END);
    if(res != LV_FS_RES_OK) return res;
    res = lv_fs_tell(file_p, size);
    lv_fs_seek(file_p, here, LV_FS_SEEK_SET);
    return res;
}

const char* lv_fs_get_ext(const char* fn) {
    const char* dot = nullptr;
    for(const char* p = fn; *p; p++) {
        if(*p == '.') dot = p;
        // A dot in a directory name does not count: "a.b/c" gives "", "x.tar.gz" gives "gz". The
        // result points into fn, or to an empty literal.
        if(*p == '/' || *p == '\\') dot = nullptr;
    }
    return dot ? dot + 1 : "";
}
